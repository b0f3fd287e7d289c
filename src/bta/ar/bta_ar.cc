/* Audio registration shared by the audio source (module 17) and the audio sink (module 18). */
#include <string.h>

#include "bta/ar/bta_ar_api.h"
#include "bta/ar/bta_ar_rc.h"
#include "bta/sys/bta_sys.h"
#include "include/bt_trace.h"
#include "stack/avct/avct_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/sdp/sdp_api.h"

// The two masks are separate bits, so one byte can record both modules, and mask - 1 gives their
// index in ct_categories: 0x01 goes to 0 and 0x02 to 1. Another value for either would break that
// indexing.
#define BTA_AR_AV_MASK 0x01
#define BTA_AR_AVK_MASK 0x02

// What the two audio modules share. The registered bytes hold the mask bits of the modules now
// using a protocol, and a byte that falls to 0 means the protocol can be deregistered. An SDP
// handle of 0 means that the record does not exist.
typedef struct {
  tAVDT_CTRL_CBACK *p_av_conn_cback;
  tAVDT_CTRL_CBACK *p_avk_conn_cback;
  UINT8 avdt_registered;
  UINT8 avct_registered;
  UINT32 sdp_tg_handle;
  UINT32 sdp_ct_handle;
  // Kept apart for source and sink, so that when one leaves, the record can be rewritten with what
  // the other still offers.
  UINT16 ct_categories[2];
  // Mask of the module whose registration made the target record; bta_ar_dereg_avrc lets just that
  // module delete it.
  UINT8 tg_registered;
} tBTA_AR_CB;

static tBTA_AR_CB bta_ar_cb;

/* The module's bit: 0x01 source, 0x02 sink, 0 for any other module. */
static UINT8 bta_ar_id(UINT8 sys_id) {
  if (sys_id == BTA_ID_AV)
    return BTA_AR_AV_MASK;
  if (sys_id == BTA_ID_AVK)
    return BTA_AR_AVK_MASK;
  return 0;
}

// Forgets all registrations without deregistering any protocol or deleting any record, so it
// belongs before the first registration.
void bta_ar_init(void) {
  memset(&bta_ar_cb, 0, sizeof(bta_ar_cb));
}

// The one control callback AVDTP is given for both modules. It passes each event on to the source
// first and then to the sink, whichever of them is registered.
void bta_ar_avdt_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  /* Either callback may be withdrawn by the other's work: read each just before the call. */
  if (bta_ar_cb.p_av_conn_cback != NULL)
    bta_ar_cb.p_av_conn_cback(handle, bd_addr, event, p_data);
  if (bta_ar_cb.p_avk_conn_cback != NULL)
    bta_ar_cb.p_avk_conn_cback(handle, bd_addr, event, p_data);
}

// Stores the module's callback and registers with AVDTP if nobody has yet. The second module's
// p_reg is not used: the settings of the first stay in force. A repeated call by the same module
// just replaces its callback.
void bta_ar_reg_avdt(tAVDT_REG *p_reg, tAVDT_CTRL_CBACK *p_cback, UINT8 sys_id) {
  UINT8 mask = bta_ar_id(sys_id);
  if (mask == 0) {
    APPL_TRACE_ERROR("bta_ar_reg_avdt: bad registration id: %d", sys_id);
    return;
  }
  if (mask == BTA_AR_AV_MASK)
    bta_ar_cb.p_av_conn_cback = p_cback;
  else
    bta_ar_cb.p_avk_conn_cback = p_cback;
  // The callback is stored before this call, so an event raised during the registration already
  // finds it.
  if (bta_ar_cb.avdt_registered == 0)
    AVDT_Register(p_reg, bta_ar_avdt_cback);
  bta_ar_cb.avdt_registered |= mask;
}

void bta_ar_dereg_avdt(UINT8 sys_id) {
  UINT8 mask = bta_ar_id(sys_id);
  if (mask == 0)
    return;
  if (mask == BTA_AR_AV_MASK)
    bta_ar_cb.p_av_conn_cback = NULL;
  else
    bta_ar_cb.p_avk_conn_cback = NULL;
  // With both registered (0x03), the source leaving gives 0x03 & ~0x01 = 0x02 and AVDTP stays
  // registered; the sink leaving next gives 0 and ends the registration.
  bta_ar_cb.avdt_registered &= (UINT8)~mask;
  if (bta_ar_cb.avdt_registered == 0)
    AVDT_Deregister();
}

// The callbacks are crossed on purpose: the source's stream is told to the sink and the sink's to
// the source. The handle is 0 and the data all zero, so a receiver can use nothing but the address
// and the event.
void bta_ar_avdt_conn(UINT8 sys_id, BD_ADDR bd_addr) {
  tAVDT_CTRL data;
  memset(&data, 0, sizeof(data));
  tAVDT_CTRL_CBACK *p_cback = NULL;
  if (sys_id == BTA_ID_AV)
    p_cback = bta_ar_cb.p_avk_conn_cback;
  else if (sys_id == BTA_ID_AVK)
    p_cback = bta_ar_cb.p_av_conn_cback;
  if (p_cback != NULL)
    p_cback(0, bd_addr, BTA_AR_AVDT_CONN_EVT, &data);
}

// Works like bta_ar_reg_avdt: the first module's MTUs and security mask are registered, and those
// of a later one are ignored.
void bta_ar_reg_avct(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask, UINT8 sys_id) {
  UINT8 mask = bta_ar_id(sys_id);
  if (mask == 0)
    return;
  if (bta_ar_cb.avct_registered == 0)
    AVCT_Register(mtu, mtu_br, sec_mask);
  bta_ar_cb.avct_registered |= mask;
}

void bta_ar_dereg_avct(UINT8 sys_id) {
  UINT8 mask = bta_ar_id(sys_id);
  if (mask == 0)
    return;
  bta_ar_cb.avct_registered &= (UINT8)~mask;
  if (bta_ar_cb.avct_registered == 0)
    AVCT_Deregister();
}

/* Rewrites the controller record's supported features (big-endian, 2 bytes). */
static void bta_ar_set_ct_features(UINT16 categories) {
  UINT8 val[2] = {(UINT8)(categories >> 8), (UINT8)categories};
  SDP_AddAttribute(bta_ar_cb.sdp_ct_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, val);
}

// Publishes the AVRCP records. The target record belongs to the first module that asks for it,
// while the controller record is shared and lists the categories of both. Unknown modules and
// empty categories are ignored.
void bta_ar_reg_avrc(UINT16 service_uuid, const char *p_service_name, const char *p_provider_name,
                     UINT16 categories, UINT16 psm, UINT8 sys_id) {
  UINT8 mask = bta_ar_id(sys_id);
  if (mask == 0 || categories == 0)
    return;
  if (service_uuid == UUID_SERVCLASS_AV_REM_CTRL_TARGET) {
    if (bta_ar_cb.sdp_tg_handle != 0)
      return;
    bta_ar_cb.tg_registered = mask;
    bta_ar_cb.sdp_tg_handle = SDP_CreateRecord();
    AVRC_AddRecord(service_uuid, (char *)p_service_name, (char *)p_provider_name, categories,
                   bta_ar_cb.sdp_tg_handle, psm);
    bta_sys_add_uuid(service_uuid);
  } else if (service_uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL ||
             service_uuid == UUID_SERVCLASS_AV_REM_CTRL_CONTROL) {
    bta_ar_cb.ct_categories[mask - 1] = categories;
    // If the source registered 0x0001 and the sink 0x0002, the record shows 0x0003. An existing
    // record just has its features rewritten; its names and PSM stay those of the first
    // registration.
    UINT16 all = (UINT16)(bta_ar_cb.ct_categories[0] | bta_ar_cb.ct_categories[1]);
    if (bta_ar_cb.sdp_ct_handle != 0) {
      bta_ar_set_ct_features(all);
    } else {
      bta_ar_cb.sdp_ct_handle = SDP_CreateRecord();
      AVRC_AddRecord(service_uuid, (char *)p_service_name, (char *)p_provider_name, all,
                     bta_ar_cb.sdp_ct_handle, psm);
      bta_sys_add_uuid(service_uuid);
    }
  }
}

void bta_ar_dereg_avrc(UINT16 service_uuid, UINT8 sys_id) {
  UINT8 mask = bta_ar_id(sys_id);
  if (mask == 0)
    return;
  if (service_uuid == UUID_SERVCLASS_AV_REM_CTRL_TARGET) {
    if (bta_ar_cb.sdp_tg_handle != 0 && bta_ar_cb.tg_registered == mask) {
      SDP_DeleteRecord(bta_ar_cb.sdp_tg_handle);
      bta_ar_cb.sdp_tg_handle = 0;
      bta_ar_cb.tg_registered = 0;
      bta_sys_remove_uuid(service_uuid);
    }
  } else if (service_uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL) {
    if (bta_ar_cb.sdp_ct_handle == 0)
      return;
    bta_ar_cb.ct_categories[mask - 1] = 0;
    // Takes the other module's categories: index 1 when the source leaves, 0 when the sink does.
    // The record goes away when the other one offers nothing either.
    UINT16 left = bta_ar_cb.ct_categories[mask == BTA_AR_AV_MASK ? 1 : 0];
    if (left != 0) {
      bta_ar_set_ct_features(left);
    } else {
      SDP_DeleteRecord(bta_ar_cb.sdp_ct_handle);
      bta_ar_cb.sdp_ct_handle = 0;
      bta_sys_remove_uuid(service_uuid);
    }
  }
}

/* ---- received AVRCP messages (bta_ar_rc.h) ---- */

/* The data a kept message carries behind its record. */
#define BTA_AR_RC_DATA_MAX (BTA_AR_KEPT_MSG_MAX - sizeof(tBTA_AR_RC_MSG))
/* A metadata PDU header: PDU id, packet type, parameter length. */
#define BTA_AR_RC_META_HDR_LEN 4

// Finds the data that hangs on a message by pointer. Vendor and pass-through messages have such
// data; for other opcodes, or a NULL pointer, the length is 0 and *pp_data is NULL.
static UINT16 bta_ar_rc_msg_data(UINT8 opcode, const tAVRC_MSG *p_msg, UINT8 **pp_data) {
  *pp_data = NULL;
  if (opcode == AVRC_OP_VENDOR && p_msg->vendor.p_vendor_data != NULL) {
    *pp_data = p_msg->vendor.p_vendor_data;
    return p_msg->vendor.vendor_len;
  }
  if (opcode == AVRC_OP_PASS_THRU && p_msg->pass.p_pass_data != NULL) {
    *pp_data = p_msg->pass.p_pass_data;
    return p_msg->pass.pass_len;
  }
  return 0;
}

static void bta_ar_rc_msg_set_data(tBTA_AR_RC_MSG *p_msg, UINT8 *p_data) {
  if (p_msg->opcode == AVRC_OP_VENDOR)
    p_msg->msg.vendor.p_vendor_data = p_data;
  else if (p_msg->opcode == AVRC_OP_PASS_THRU)
    p_msg->msg.pass.p_pass_data = p_data;
}

void bta_ar_rc_msg_post(tBTA_SYS_KEPT *p_kept, UINT16 event, UINT16 key, UINT8 handle, UINT8 label,
                        UINT8 opcode, tAVRC_MSG *p_msg) {
  UINT8 *p_src = NULL;
  UINT16 data_len = bta_ar_rc_msg_data(opcode, p_msg, &p_src);
  // The record is built on the stack with room for its data directly behind the tBTA_AR_RC_MSG,
  // the same layout a posted buffer has, so bta_ar_rc_msg_take can treat both alike.
  tBTA_AR_KEPT_REC rec;
  tBTA_AR_RC_MSG *p_rec = (tBTA_AR_RC_MSG *)&rec;
  memset(&rec, 0, sizeof(rec));
  p_rec->hdr.event = event;
  p_rec->hdr.layer_specific = handle;
  p_rec->msg = *p_msg;
  p_rec->handle = handle;
  p_rec->label = label;
  p_rec->opcode = opcode;
  if (opcode == AVRC_OP_BROWSE)
    p_msg->browse.p_browse_pkt = NULL; /* the packet now belongs to the message */
  if (data_len > BTA_AR_RC_DATA_MAX) {
    /* Too long to keep: posted whole while a buffer is free and nothing is kept ahead of it. */
    tBTA_AR_RC_MSG *p_buf =
        bta_sys_kept_waiting(p_kept)
            ? NULL
            : (tBTA_AR_RC_MSG *)GKI_getbuf((UINT16)(sizeof(tBTA_AR_RC_MSG) + data_len));
    if (p_buf != NULL) {
      *p_buf = *p_rec;
      memcpy(p_buf + 1, p_src, data_len);
      bta_sys_sendmsg(p_buf);
      return;
    }
    p_rec->cut = TRUE;
    // The header alone is kept, because the refusal needs the PDU id in its first byte. The stored
    // length is set to match, so a reader does not run past these 4 bytes.
    data_len = BTA_AR_RC_META_HDR_LEN;
    p_rec->msg.vendor.vendor_len = data_len;
  }
  if (data_len > 0)
    memcpy(p_rec + 1, p_src, data_len);
  // The code joins both values: key 0x0101 and event 0x1234 give 0x01011234. The upper half groups
  // the reports of one stream or peer in the kept list.
  bta_sys_post_or_keep(p_kept, &p_rec->hdr, (UINT16)(sizeof(tBTA_AR_RC_MSG) + data_len),
                       ((UINT32)key << 16) | event, BTU_PEND_MARK);
}

/* Refuses a vendor command whose answer cannot be made: REJECTED with an internal error for a
 * metadata PDU, NOT IMPLEMENTED for other vendor commands. AVRCP keeps the refusal while no
 * buffer is free. */
static void bta_ar_rc_refuse(const tBTA_AR_RC_MSG *p_msg, UINT8 pdu) {
  // Works on a copy of the vendor header, so the answer keeps the command's other header fields
  // while the length, type and data are replaced.
  tAVRC_MSG_VENDOR vendor = p_msg->msg.vendor;
  // A metadata answer of one parameter byte: PDU id, packet type 0, the length 0x0001 in
  // big-endian order, then the status.
  UINT8 rej[BTA_AR_RC_META_HDR_LEN + 1] = {pdu, 0, 0, 1, AVRC_STS_INTERNAL_ERR};
  if (vendor.company_id == AVRC_CO_METADATA) {
    vendor.vendor_len = sizeof(rej);
    vendor.hdr.ctype = AVRC_RSP_REJ;
  } else {
    vendor.vendor_len = 0;
    vendor.hdr.ctype = AVRC_RSP_NOT_IMPL;
  }
  vendor.p_vendor_data = rej;
  AVRC_VendorRsp(p_msg->handle, p_msg->label, &vendor);
}

void bta_ar_rc_meta_rsp(const tBTA_AR_RC_MSG *p_msg, UINT8 ctype, tAVRC_RESPONSE *p_rsp) {
  BT_HDR *p_pkt = NULL;
  tAVRC_STS sts = AVRC_BldResponse(p_msg->handle, p_rsp, &p_pkt);
  if (sts == AVRC_STS_NO_ERROR && p_pkt != NULL) {
    AVRC_MsgReq(p_msg->handle, p_msg->label, ctype, p_pkt);
  } else if (p_pkt != NULL) {
    // A packet that came along with an error status is not sent, so it has to be freed here.
    GKI_freebuf(p_pkt);
  } else if (sts == AVRC_STS_INTERNAL_ERR) {
    APPL_TRACE_WARNING("AVRCP answer of handle %d not built (no buffer): refused", p_msg->handle);
    bta_ar_rc_refuse(p_msg, p_rsp->pdu);
  }
}

BOOLEAN bta_ar_rc_msg_take(tBTA_AR_RC_MSG *p_msg) {
  UINT8 *p_data = NULL;
  // The pointer inside the message dates from when it was received and is used here just as a sign
  // that there was data; it is then replaced by the address right behind the record, where
  // bta_ar_rc_msg_post copied the data.
  if (bta_ar_rc_msg_data(p_msg->opcode, &p_msg->msg, &p_data) > 0)
    bta_ar_rc_msg_set_data(p_msg, (UINT8 *)(p_msg + 1));
  if (!p_msg->cut)
    return FALSE;
  APPL_TRACE_WARNING("AVRCP message of handle %d kept without its data: refused", p_msg->handle);
  const tAVRC_MSG_VENDOR *p_vendor = &p_msg->msg.vendor;
  // Command types are those up to AVRC_CMD_GEN_INQ. A higher value is a response, which must not
  // be answered.
  if (p_msg->opcode != AVRC_OP_VENDOR || p_vendor->hdr.ctype > AVRC_CMD_GEN_INQ)
    return TRUE;
  bta_ar_rc_refuse(p_msg,
                   p_vendor->company_id == AVRC_CO_METADATA ? p_vendor->p_vendor_data[0] : 0);
  return TRUE;
}

// A browsing packet is a buffer of its own that the message owns; vendor and pass-through data
// lies within the record and goes with it.
void bta_ar_rc_msg_drop(const BT_HDR *p_msg) {
  const tBTA_AR_RC_MSG *p_rc = (const tBTA_AR_RC_MSG *)p_msg;
  if (p_rc->opcode == AVRC_OP_BROWSE && p_rc->msg.browse.p_browse_pkt != NULL)
    GKI_freebuf(p_rc->msg.browse.p_browse_pkt);
}
