/* The imaging client (module 12): two slots, each bound to the protocol layer's instance of the
 * same number. Requests become protocol requests; the protocol layer's events are gathered into
 * one event per operation for the user; the file-system answers go back to the protocol layer.
 * Events with bit 0x10 belong to the imaging server's first slot. */
#include <string.h>

#include "bta/bi/bta_bi_int.h"
#include "include/bt_trace.h"

// Runs one table-driven state machine per slot. Protocol callbacks are copied into messages, and
// bta_bic_hdl_event routes these, the user's requests and the file answers to a slot.
// bta_bic_sm_execute sets the next state and then runs an action, which may feed further events
// straight back into the machine. The pieces of a get are merged into records the slot owns until
// the user has been called. A print or archive job counts as open once both the connection and the
// secondary server are up, in either order.
tBTA_BIC_CB bta_bic_cb;

/* Protocol events of the initiator channel (and the two the server adds). */
#define BIC_P_START 0
// These numbers share their switches with BTA_BIC_IS_STARTED (18) and BTA_BIC_IS_GONE (19), so a
// new protocol event must not reuse those two.
#define BIC_P_CON 1
#define BIC_P_AUTH 2
#define BIC_P_API_ERR 3
#define BIC_P_CLOSE 4
#define BIC_P_SDP 6
#define BIC_P_ABORT_RSP 7
#define BIC_P_PUT_RSP 8
#define BIC_P_GET_FINAL 9
#define BIC_P_CAPS 10
#define BIC_P_LIST 11
#define BIC_P_PROP 12
#define BIC_P_IMAGE 13
#define BIC_P_THUMB 14
#define BIC_P_MONITOR 16
#define BIC_P_STATUS 17

/* Machine. */
enum {
  // The values up to BTA_BIC_CL_CLOSE index bta_bic_action and must keep its order. BTA_BIC_IGNORE
  // has no entry there, so it has to stay last and be tested before the lookup.
  BTA_BIC_START_CLIENT,
  BTA_BIC_STOP_CLIENT,
  BTA_BIC_AUTH_RSP,
  BTA_BIC_WC_BI_EVT,
  BTA_BIC_CONNECTED,
  BTA_BIC_SND_REQ,
  BTA_BIC_CON_BI_EVT,
  BTA_BIC_CON_CLOSE,
  BTA_BIC_CL_BI_EVT,
  BTA_BIC_CL_CLOSE,
  BTA_BIC_IGNORE
};

void BTA_BicInit(void) {
  /* The deregistration buffers the slots still keep go back to their pools. */
  for (UINT8 i = 0; i < BTA_BIC_NUM_SLOTS; i++) {
    // This has to come before the memset, which would wipe the only pointers to these buffers.
    BT_HDR *p_dereg = bta_bic_take_dereg(i);
    if (p_dereg != NULL)
      GKI_freebuf(p_dereg);
  }
  memset(&bta_bic_cb, 0, sizeof(bta_bic_cb));
  for (UINT8 i = 0; i < BTA_BIC_NUM_SLOTS; i++) {
    // Zero is not the empty value for these two fields: no file is -1 and no operation is
    // BTA_BIC_NO_OP.
    bta_bic_cb.ccb[i].fd = -1;
    bta_bic_cb.ccb[i].bip_op = BTA_BIC_NO_OP;
  }
}

static void bta_bic_report(tBTA_BIC_CCB *p_ccb, tBTA_BIC_EVT evt, tBTA_BIC *p_data) {
  if (p_ccb->p_cback != NULL)
    p_ccb->p_cback(evt, p_ccb->ccb_handle, p_data);
}

static void bta_bic_free_records(tBTA_BIC_CCB *p_ccb) {
  if (p_ccb->p_xml != NULL) {
    // bi_evt tells which arrays the record holds, so it must still be the event of the get that
    // allocated it.
    UINT8 ev = p_ccb->bi_evt;
    BTA_BicFreeXmlData(ev, &p_ccb->p_xml);
  }
  if (p_ccb->p_evt_data != NULL)
    GKI_freebuf(p_ccb->p_evt_data);
  p_ccb->p_evt_data = NULL;
}

static void bta_bic_sm_execute(tBTA_BIC_CCB *p_ccb, UINT16 event, BT_HDR *p_data);

// Runs the machine at once, not through the queue, so on return the slot may have changed state or
// even been freed. The message is a bare header on the stack: actions reached this way must not
// read a larger record from it.
static void bta_bic_feed(tBTA_BIC_CCB *p_ccb, UINT16 event) {
  BT_HDR m;
  memset(&m, 0, sizeof(m));
  m.event = event;
  m.layer_specific = p_ccb->ccb_handle;
  bta_bic_sm_execute(p_ccb, event, &m);
}

/* Stops the secondary server of a print or archive job unless it never came up. */
static void bta_bic_stop_is(tBTA_BIC_CCB *p_ccb) {
  // Both a server still starting (BTA_BIC_IS_API) and one that is up get the disable event.
  // Resetting is_stat afterwards makes a second call harmless, as when a slot is closed and later
  // freed.
  if (p_ccb->is_stat != BTA_BIC_IS_NONE && p_ccb->is_stat != BTA_BIC_IS_FAIL) {
    BT_HDR m;
    memset(&m, 0, sizeof(m));
    m.event = (UINT16)(bta_bis_cb.sr[BTA_BIS_IS_SLOT].int_event + BTA_BI_INT_API_DISABLE_EVT);
    bta_bis_sm_execute(&bta_bis_cb.sr[BTA_BIS_IS_SLOT], BTA_BI_INT_API_DISABLE_EVT, &m);
  }
  p_ccb->is_stat = BTA_BIC_IS_NONE;
}

// The records, the secondary server and the connection entry are dealt with before the user hears
// of the close. The status sent is whatever the slot holds, so callers set it beforehand.
static void bta_bic_report_close(tBTA_BIC_CCB *p_ccb) {
  bta_bic_free_records(p_ccb);
  bta_bic_stop_is(p_ccb);
  bta_sys_conn_close(BTA_ID_BIC, p_ccb->app_id, p_ccb->addr);
  tBTA_BIC d;
  memset(&d, 0, sizeof(d));
  bdcpy(d.close.addr, p_ccb->addr);
  d.close.status = p_ccb->status;
  bta_bic_report(p_ccb, BTA_BIC_CLOSE_EVT, &d);
}

/* A failure while connecting: the user is told at once and the connection closed. */
static void bta_bic_wc_close(tBTA_BIC_CCB *p_ccb, tBTA_BIC_STATUS status) {
  // The status must be stored first, because bta_bic_report_close copies it. The fed close moves
  // the connecting slot to closing and stops the initiator.
  p_ccb->status = status;
  bta_bic_feed(p_ccb, BTA_BIC_API_CLOSE_EVT);
  bta_bic_report_close(p_ccb);
}

/* ---- protocol callback ---- */

/* Bytes copied behind the message for each protocol event; 0xFFFF: a text. */
static UINT32 bta_bic_evt_size(UINT8 evt, const void *p, tBIP_STATUS status, UINT32 *p_extra) {
  *p_extra = 0;
  // No parameter means nothing to copy, and the message then carries a NULL p_param that the
  // handlers test for.
  if (p == NULL)
    return 0;
  switch (evt) {
    case BIC_P_START:
      return sizeof(tBIP_HANDLE);
    case BIC_P_CON:
      return BD_ADDR_LEN;
    // The fixed record is the return value, while data it points to is counted in p_extra so that
    // both can be copied into one buffer.
    case BIC_P_AUTH:
      *p_extra =
          ((const tBIP_AUTH_EVT *)p)->p_realm != NULL ? ((const tBIP_AUTH_EVT *)p)->realm_len : 0;
      return sizeof(tBIP_AUTH_EVT);
    case BIC_P_API_ERR:
    case BIC_P_ABORT_RSP:
      return 0xFFFF;
    case BIC_P_SDP:
      // The parameter's type depends on the outcome: a result record on success, otherwise a text.
      return status == BIP_SUCCESS ? sizeof(tBIP_SDP_RESULT_EVT) : 0xFFFF;
    case BIC_P_PUT_RSP:
      *p_extra = BIP_IMG_HDL_LEN;
      return sizeof(tBIP_PUT_RSP_EVT);
    case BIC_P_GET_FINAL:
    case BIC_P_STATUS:
      return sizeof(tOBX_RSP_CODE);
    // Only the formats are counted as extra, for example 3 formats add 3 *
    // sizeof(tBIP_IMAGE_FORMAT); a NULL array adds nothing whatever its count says.
    case BIC_P_CAPS: {
      const tBIP_IMAGING_CAPS *c = (const tBIP_IMAGING_CAPS *)p;
      *p_extra = c->fmts != NULL ? (UINT32)c->num_fmts * sizeof(tBIP_IMAGE_FORMAT) : 0;
      return sizeof(tBIP_IMAGING_CAPS);
    }
    case BIC_P_LIST: {
      const tBIP_LIST_RSP_EVT *l = (const tBIP_LIST_RSP_EVT *)p;
      *p_extra = l->list.list != NULL ? (UINT32)l->list.num_list * sizeof(tBIP_IMAGE_LIST_ELM) : 0;
      return sizeof(tBIP_LIST_RSP_EVT);
    }
    case BIC_P_PROP: {
      const tBIP_IMAGE_PROPERTIES *r = (const tBIP_IMAGE_PROPERTIES *)p;
      *p_extra = r->variant != NULL ? (UINT32)r->num_variant * sizeof(tBIP_IMAGE_DESC) : 0;
      return sizeof(tBIP_IMAGE_PROPERTIES);
    }
    case BIC_P_IMAGE:
      return sizeof(UINT32);
    // Here the value copied is a pointer itself, not what it points to.
    case BIC_P_MONITOR:
      return sizeof(void *);
    default:
      return 0;
  }
}

// Packs an event into one buffer: the message, the fixed record and then the record's nested data,
// with the pointers in the copy redirected into that buffer. The handler can then run later on the
// stack task with no need of the protocol layer's own storage.
void bta_bic_ip_cback(tBIP_CCB_HANDLE handle, UINT8 evt, void *p, tBIP_STATUS status) {
  UINT32 extra = 0;
  UINT32 size = bta_bic_evt_size(evt, p, status, &extra);
  // 0xFFFF is the mark for a text, replaced here by its real length: "abc" gives 4 bytes with its
  // terminator.
  if (size == 0xFFFF)
    size = (UINT32)strnlen((const char *)p, 255) + 1;
  // The first 8 bytes cover aligning the record and the last 8 cover rounding its end up, each of
  // which needs at most 7.
  UINT32 total = sizeof(tBTA_BIC_BIP_EVT) + 8 + size + extra + 8;
  // Checked on the 32-bit sum, before the cast to UINT16 below could cut it. An event that is too
  // large is not posted.
  if (total > GKI_MAX_BUF_SIZE)
    return;
  tBTA_BIC_BIP_EVT *p_msg = (tBTA_BIC_BIP_EVT *)GKI_getbuf((UINT16)total);
  if (p_msg == NULL)
    return;
  memset(p_msg, 0, total);
  p_msg->hdr.event = BTA_BIC_BIP_EVT;
  p_msg->hdr.layer_specific = handle;
  p_msg->evt = evt;
  p_msg->status = status;
  if (size != 0) {
    UINT8 *p_copy = (UINT8 *)(p_msg + 1);
    // Moves up to the next multiple of 8: an address ending in 4 gains 4, and an aligned one gains
    // (8 - 0) & 7 = 0.
    p_copy += (8 - ((uintptr_t)p_copy & 7)) & 7;
    memcpy(p_copy, p, size);
    // The nested data starts at the next multiple of 8 after the record: a record of 13 bytes puts
    // it at offset 16.
    UINT8 *p_behind = p_copy + ((size + 7) & ~7u);
    p_msg->p_param = p_copy;
    switch (evt) {
      case BIC_P_AUTH:
        if (extra != 0) {
          memcpy(p_behind, ((tBIP_AUTH_EVT *)p)->p_realm, extra);
          ((tBIP_AUTH_EVT *)p_copy)->p_realm = p_behind;
        }
        break;
      case BIC_P_PUT_RSP: {
        tBIP_PUT_RSP_EVT *r = (tBIP_PUT_RSP_EVT *)p_copy;
        // A NULL handle stays NULL and tells the handler that none came. Otherwise the last byte
        // is forced to 0, so the copy ends within its field.
        if (r->p_img_hdl != NULL) {
          memcpy(p_behind, r->p_img_hdl, BIP_IMG_HDL_LEN);
          p_behind[BIP_IMG_HDL_LEN - 1] = 0;
          r->p_img_hdl = p_behind;
        }
        break;
      }
      case BIC_P_CAPS: {
        tBIP_IMAGING_CAPS *c = (tBIP_IMAGING_CAPS *)p_copy;
        // The copied record still points at the source array here, so the elements must be copied
        // before the pointer is redirected.
        if (extra != 0)
          memcpy(p_behind, c->fmts, extra);
        c->fmts = extra != 0 ? (tBIP_IMAGE_FORMAT *)p_behind : NULL;
        c->num_fmts = extra != 0 ? c->num_fmts : 0;
        c->attfmt = NULL; /* attachment formats are not kept */
        c->num_attfmt = 0;
        break;
      }
      case BIC_P_LIST: {
        tBIP_LIST_RSP_EVT *l = (tBIP_LIST_RSP_EVT *)p_copy;
        if (extra != 0)
          memcpy(p_behind, l->list.list, extra);
        l->list.list = extra != 0 ? (tBIP_IMAGE_LIST_ELM *)p_behind : NULL;
        if (extra == 0)
          l->list.num_list = 0;
        break;
      }
      case BIC_P_PROP: {
        tBIP_IMAGE_PROPERTIES *r = (tBIP_IMAGE_PROPERTIES *)p_copy;
        if (extra != 0)
          memcpy(p_behind, r->variant, extra);
        r->variant = extra != 0 ? (tBIP_IMAGE_DESC *)p_behind : NULL;
        // The count is cleared along with the missing array, so that no reader walks a NULL
        // pointer.
        if (extra == 0)
          r->num_variant = 0;
        r->attach = NULL; /* attachments are not kept */
        r->num_attach = 0;
        break;
      }
      default:
        break;
    }
  }
  bta_sys_sendmsg(p_msg);
}

/* ---- merging the pieces of a get ---- */

static void *bta_bic_append(void *p_old, UINT32 n_old, const void *p_new, UINT32 n_new, UINT32 size,
                            UINT32 max) {
  // The result replaces the caller's array pointer: it is either the old array, untouched, or a
  // new buffer holding both parts, with the old one freed. The caller must not use the old pointer
  // afterwards.
  if (n_new == 0 || p_new == NULL)
    return p_old;
  // Fills up to the limit and drops the rest: 200 old and 100 new elements with a limit of 255
  // take 55 of the new ones.
  if (n_old + n_new > max)
    n_new = max > n_old ? max - n_old : 0;
  UINT32 bytes = (n_old + n_new) * size;
  if (n_new == 0 || bytes > GKI_MAX_BUF_SIZE)
    return p_old;
  UINT8 *p = (UINT8 *)GKI_getbuf((UINT16)bytes);
  if (p == NULL)
    return p_old;
  if (p_old != NULL) {
    memcpy(p, p_old, n_old * size);
    GKI_freebuf(p_old);
  }
  memcpy(p + n_old * size, p_new, n_new * size);
  return p;
}

static void bta_bic_merge(tBTA_BIC_CCB *p_ccb, UINT8 evt, const void *p) {
  if (p == NULL)
    return;
  tBTA_BI_XML *x = p_ccb->p_xml;
  switch (evt) {
    case BIC_P_CAPS: {
      if (x == NULL)
        return;
      const tBIP_IMAGING_CAPS *c = (const tBIP_IMAGING_CAPS *)p;
      // A piece may carry just some of the elements, so a field is overwritten only when its
      // presence bit is set, and the bits of all pieces are collected in pres.
      if (c->pres & BIP_PRES_DE_CAP_PREFER)
        x->caps.prefer = c->prefer;
      if (c->pres & BIP_PRES_DE_FILTER_PARMS)
        x->caps.filter = c->filter;
      if (c->pres & BIP_PRES_DE_CAP_DPOF)
        x->caps.dpof = c->dpof;
      x->caps.pres |= c->pres;
      // A count without an array is treated as 0, so the first piece starts a new array.
      UINT8 n_old = x->caps.fmts != NULL ? x->caps.num_fmts : 0;
      x->caps.fmts = (tBIP_IMAGE_FORMAT *)bta_bic_append(x->caps.fmts, n_old, c->fmts, c->num_fmts,
                                                         sizeof(tBIP_IMAGE_FORMAT), 255);
      if (x->caps.fmts != NULL)
        x->caps.num_fmts = (UINT8)(n_old + c->num_fmts > 255 ? 255 : n_old + c->num_fmts);
      break;
    }
    case BIC_P_LIST: {
      if (x == NULL)
        return;
      const tBIP_LIST_RSP_EVT *l = (const tBIP_LIST_RSP_EVT *)p;
      if (l->hdl_desc.pres != 0)
        x->list.hdl_desc = l->hdl_desc;
      UINT8 n_old = x->list.list.list != NULL ? x->list.list.num_list : 0;
      x->list.list.list =
          (tBIP_IMAGE_LIST_ELM *)bta_bic_append(x->list.list.list, n_old, l->list.list,
                                                l->list.num_list, sizeof(tBIP_IMAGE_LIST_ELM), 255);
      if (x->list.list.list != NULL)
        x->list.list.num_list =
            (UINT8)(n_old + l->list.num_list > 255 ? 255 : n_old + l->list.num_list);
      // Each piece gives its own number of handles, so the total is a sum: pieces of 20 and 5
      // report 25.
      x->list.nb_ret_hdl = (UINT16)(x->list.nb_ret_hdl + l->nb_ret_hdl);
      break;
    }
    case BIC_P_PROP: {
      if (x == NULL)
        return;
      const tBIP_IMAGE_PROPERTIES *r = (const tBIP_IMAGE_PROPERTIES *)p;
      x->prop.status = r->status;
      // An empty first byte means that this piece lacks the field, and the value from an earlier
      // piece stays.
      if (r->native.encoding[0] != 0)
        x->prop.native = r->native;
      if (r->f_name[0] != 0)
        memcpy(x->prop.f_name, r->f_name, sizeof(x->prop.f_name));
      if (r->handle[0] != 0)
        memcpy(x->prop.handle, r->handle, sizeof(x->prop.handle));
      UINT8 n_old = x->prop.variant != NULL ? x->prop.num_variant : 0;
      x->prop.variant = (tBIP_IMAGE_DESC *)bta_bic_append(
          x->prop.variant, n_old, r->variant, r->num_variant, sizeof(tBIP_IMAGE_DESC), 255);
      if (x->prop.variant != NULL)
        x->prop.num_variant = (UINT8)(n_old + r->num_variant > 255 ? 255 : n_old + r->num_variant);
      break;
    }
    case BIC_P_IMAGE:
      if (p_ccb->p_evt_data != NULL)
        p_ccb->p_evt_data->image.size = *(const UINT32 *)p;
      break;
    case BIC_P_MONITOR:
      // The parameter holds the bytes of a pointer, so this stores the pointer in the event data,
      // not the data behind it.
      if (p_ccb->p_evt_data != NULL)
        memcpy(&p_ccb->p_evt_data->p_monitor, p, sizeof(void *));
      break;
    default:
      break;
  }
}

/* Reports the running get's gathered result and releases what the user did not take. */
static void bta_bic_report_get(tBTA_BIC_CCB *p_ccb, tBIP_STATUS status) {
  tBTA_BIC d;
  memset(&d, 0, sizeof(d));
  // Image, thumbnail and monitor results were gathered in the slot's event data; the local record
  // stands in when the slot has none.
  tBTA_BIC *p_d = p_ccb->p_evt_data != NULL ? p_ccb->p_evt_data : &d;
  switch (p_ccb->bi_evt) {
    case BTA_BIC_CAPS_EVT:
    case BTA_BIC_LIST_EVT:
    case BTA_BIC_PROP_EVT:
      // The final status replaces the one taken from the last merged piece.
      if (p_ccb->bi_evt == BTA_BIC_PROP_EVT && p_ccb->p_xml != NULL)
        p_ccb->p_xml->prop.status = status;
      p_d->p_xml = p_ccb->p_xml;
      break;
    case BTA_BIC_IMAGE_EVT:
      p_d->image.status = status;
      break;
    case BTA_BIC_THUMB_EVT:
      p_d->thumb.status = status;
      break;
    default:
      break;
  }
  tBTA_BIC_EVT ev = p_ccb->bi_evt;
  bta_bic_report(p_ccb, ev, p_d);
  if (ev == BTA_BIC_CAPS_EVT || ev == BTA_BIC_LIST_EVT || ev == BTA_BIC_PROP_EVT) {
    /* the user takes the record by clearing the pointer */
    if (p_d->p_xml == NULL)
      p_ccb->p_xml = NULL;
  }
  // Runs after the callback because p_d usually lives in the slot's event data. A record the user
  // took is no longer in p_xml and so survives; the user then has to release it with
  // BTA_BicFreeXmlData.
  bta_bic_free_records(p_ccb);
  p_ccb->bip_op = BTA_BIC_NO_OP;
}

/* ---- actions ---- */

static void bta_bic_start_client(tBTA_BIC_CCB *p_ccb, BT_HDR *p_data) {
  tBTA_BIC_API_REQ *p_req = (tBTA_BIC_API_REQ *)p_data;
  tBIP_START_IR_MSG m;
  memset(&m, 0, sizeof(m));
  m.service = p_req->bip_service;
  m.p_cback = bta_bic_ip_cback;
  bdcpy(m.bd_addr, p_req->addr);
  m.sec_level = p_req->sec_mask;
  m.scn = p_req->scn;
  m.app_id = p_ccb->app_id;
  m.psm = p_req->psm;
  p_ccb->bip_service = p_req->bip_service;
  // Operation 0 means that nothing is to be sent after connecting, and it is stored as
  // BTA_BIC_NO_OP for bta_bic_send_pending.
  p_ccb->bip_op = p_req->bip_op != 0 ? p_req->bip_op : BTA_BIC_NO_OP;
  // The parameters are copied because the request message does not last until the connection is
  // up.
  p_ccb->pend = p_req->param;
  bdcpy(p_ccb->addr, p_req->addr);
  // Starts out as a failure, so a connection that ends before anything better is recorded is
  // reported as failed.
  p_ccb->status = BTA_BIC_FAIL;
  p_ccb->is_stat = BTA_BIC_IS_NONE;
  // The slot is already in the connecting state, so the fed closed event takes it back to idle and
  // gives the user a close event with the failure status set above.
  if (BIP_StartInitiator(p_ccb->ccb_handle, &m) != BIP_SUCCESS) {
    APPL_TRACE_ERROR("Failed to start initiator!!");
    bta_bic_feed(p_ccb, BTA_BIC_CLOSED_EVT);
    return;
  }
  // is_stat was reset above, before this call, because it tracks the server being started here.
  if (p_req->bip_service == BIP_SERVICE_PRINT || p_req->bip_service == BIP_SERVICE_ARCHIVE)
    bta_bis_start_is(p_ccb, p_req->p_is_cback);
}

// Only asks for the stop: the slot waits in the closing state until the protocol layer's close
// event arrives.
static void bta_bic_stop_client(tBTA_BIC_CCB *p_ccb, BT_HDR *) {
  BIP_StopInitiator(p_ccb->ccb_handle);
  p_ccb->fd = -1;
}

static void bta_bic_auth_rsp(tBTA_BIC_CCB *p_ccb, BT_HDR *p_data) {
  tBTA_BIC_API_AUTHRSP *a = &((tBTA_BIC_API_REQ *)p_data)->param.auth;
  tBIP_AUTH auth;
  // The pointers lead into the request message and hold only during this call. A zero length is
  // passed as a NULL pointer.
  auth.p_pswd = a->key_len != 0 ? a->key : NULL;
  auth.pswd_len = a->key_len;
  auth.p_userid = a->userid_len != 0 ? a->userid : NULL;
  auth.userid_len = a->userid_len;
  // The challenge can come before the start event has delivered a handle; BIP_IP_HANDLE is used
  // while bip_handle is still 0.
  BIP_Auth(p_ccb->ccb_handle, p_ccb->bip_handle != 0 ? p_ccb->bip_handle : BIP_IP_HANDLE, &auth);
}

/* Sends the operation given with a print or archive connect. */
static void bta_bic_send_pending(tBTA_BIC_CCB *p_ccb) {
  // Called only once the job's connection and its secondary server are both up. The job's service
  // id is filled in here from the slot, not by the user. With BTA_BIC_NO_OP, as after
  // BTA_BicAdvancedPrint, nothing is sent.
  if (p_ccb->bip_op == BIP_OP_START_PRINT) {
    memcpy(p_ccb->pend.print.service_id, p_ccb->service_id, BIP_SERVICE_ID_LEN);
    BIP_PutRequest(p_ccb->ccb_handle, p_ccb->bip_handle, BIP_OP_START_PRINT, &p_ccb->pend.print);
  } else if (p_ccb->bip_op == BIP_OP_START_ARCHIVE) {
    BIP_PutRequest(p_ccb->ccb_handle, p_ccb->bip_handle, BIP_OP_START_ARCHIVE, p_ccb->service_id);
  }
}

static void bta_bic_is_started(tBTA_BIC_CCB *p_ccb, tBIP_STATUS status) {
  // A job cannot run without its secondary server, so the connection is closed. This close is fed
  // directly and bypasses bta_bic_hdl_event, which would otherwise turn the status into
  // BTA_BIC_OK.
  if (status != BIP_SUCCESS) {
    p_ccb->is_stat = BTA_BIC_IS_FAIL;
    p_ccb->status = BTA_BIC_NO_RESOURCES;
    bta_bic_feed(p_ccb, BTA_BIC_API_CLOSE_EVT);
    return;
  }
  p_ccb->is_stat = BTA_BIC_IS_UP;
}

static void bta_bic_wc_bi_evt(tBTA_BIC_CCB *p_ccb, BT_HDR *p_data) {
  tBTA_BIC_BIP_EVT *p = (tBTA_BIC_BIP_EVT *)p_data;
  tBTA_BIC d;
  memset(&d, 0, sizeof(d));
  switch (p->evt) {
    case BIC_P_START:
      if (p->status != BIP_SUCCESS || p->p_param == NULL) {
        bta_bic_wc_close(p_ccb, BTA_BIC_FAIL);
        break;
      }
      // Later requests on this connection pass this handle to the protocol layer.
      p_ccb->bip_handle = *(UINT8 *)p->p_param;
      break;
    case BIC_P_CON:
      // Must be stored before the feed, because bta_bic_connected runs inside it and reads the
      // status from the slot.
      p_ccb->con_status = p->status;
      bta_bic_feed(p_ccb, BTA_BIC_CON_EVT);
      break;
    case BIC_P_AUTH:
      // The realm pointer leads into the message, so the user must copy what it needs during the
      // callback.
      if (p->p_param != NULL)
        d.auth = *(tBIP_AUTH_EVT *)p->p_param;
      bta_bic_report(p_ccb, BTA_BIC_AUTH_EVT, &d);
      break;
    case BIC_P_SDP:
      if (p->status == BIP_SUCCESS) {
        d.p_sdp = (tBIP_SDP_RESULT_EVT *)p->p_param;
        bta_bic_report(p_ccb, BTA_BIC_SDP_EVT, &d);
      } else {
        bta_bic_wc_close(p_ccb, BTA_BIC_FAIL);
      }
      break;
    case BIC_P_API_ERR:
      APPL_TRACE_ERROR("BIP_IP_API_ERR_EVT");
      bta_bic_wc_close(p_ccb, BTA_BIC_FAIL);
      break;
    case BIC_P_CLOSE:
      bta_bic_feed(p_ccb, BTA_BIC_CLOSED_EVT);
      break;
    case BTA_BIC_IS_STARTED:
      if (p->status != BIP_SUCCESS) {
        p_ccb->is_stat = BTA_BIC_IS_FAIL;
        p_ccb->status = BTA_BIC_NO_RESOURCES;
        bta_bic_feed(p_ccb, BTA_BIC_API_CLOSE_EVT);
      } else {
        // The server came up before the connection; bta_bic_connected finds this state and sends
        // the job at once.
        p_ccb->is_stat = BTA_BIC_IS_UP;
      }
      break;
    case BTA_BIC_IS_GONE:
      p_ccb->is_stat = BTA_BIC_IS_NONE;
      break;
    default:
      break;
  }
}

static void bta_bic_connected(tBTA_BIC_CCB *p_ccb, BT_HDR *) {
  tBTA_BIC d;
  memset(&d, 0, sizeof(d));
  bdcpy(d.open.addr, p_ccb->addr);
  bool job = p_ccb->bip_service == BIP_SERVICE_PRINT || p_ccb->bip_service == BIP_SERVICE_ARCHIVE;
  // A push, or any connect that failed, is reported right away with its status translated. A job
  // with a good connection goes on below, where the secondary server decides.
  if (!job || p_ccb->con_status != BIP_SUCCESS) {
    if (p_ccb->con_status == BIP_SUCCESS)
      bta_sys_conn_open(BTA_ID_BIC, p_ccb->app_id, p_ccb->addr);
    d.open.status = p_ccb->con_status == BIP_SUCCESS               ? BTA_BIC_OK
                    : p_ccb->con_status == BIP_SERVICE_UNAVAILABLE ? BTA_BIC_SERVICE_UNAVAILABLE
                                                                   : BTA_BIC_FAIL;
    bta_bic_report(p_ccb, BTA_BIC_OPEN_EVT, &d);
    return;
  }
  p_ccb->status = BTA_BIC_OK;
  // While the server is still starting neither branch runs and the user hears nothing yet;
  // BTA_BIC_IS_STARTED in bta_bic_con_bi_evt then completes the open.
  if (p_ccb->is_stat == BTA_BIC_IS_UP) {
    bta_sys_conn_open(BTA_ID_BIC, p_ccb->app_id, p_ccb->addr);
    bta_bic_report(p_ccb, BTA_BIC_OPEN_EVT, &d);
    bta_bic_send_pending(p_ccb);
  } else if (p_ccb->is_stat == BTA_BIC_IS_FAIL) {
    p_ccb->status = BTA_BIC_NO_RESOURCES;
    bta_bic_feed(p_ccb, BTA_BIC_API_CLOSE_EVT);
  }
}

/* Record size and user event of each get. */
static bool bta_bic_get_evt(UINT8 op, tBTA_BIC_EVT *p_evt, UINT16 *p_xml_size) {
  *p_xml_size = 0;
  // A size of 0 means that the result fits in the event data and needs no separate record. For an
  // operation that is not a get the function returns false and leaves p_evt unset.
  switch (op) {
    case BIP_OP_GET_CAP:
      *p_evt = BTA_BIC_CAPS_EVT;
      *p_xml_size = sizeof(tBTA_BI_XML);
      return true;
    case BIP_OP_GET_IMG_LIST:
      *p_evt = BTA_BIC_LIST_EVT;
      *p_xml_size = sizeof(tBTA_BI_XML);
      return true;
    case BIP_OP_GET_IMG_PROP:
      *p_evt = BTA_BIC_PROP_EVT;
      *p_xml_size = sizeof(tBTA_BI_XML);
      return true;
    case BIP_OP_GET_IMG:
      *p_evt = BTA_BIC_IMAGE_EVT;
      return true;
    case BIP_OP_GET_THUMB:
      *p_evt = BTA_BIC_THUMB_EVT;
      return true;
    case BIP_OP_GET_MONITORING:
      *p_evt = BTA_BIC_MONITOR_EVT;
      return true;
    case BIP_OP_GET_STATUS:
      *p_evt = BTA_BIC_STATUS_EVT;
      return true;
    default:
      return false;
  }
}

// Ends the whole connection, not just the request. The status has to be set before the feed so
// that the close event carries it.
static void bta_bic_bad_request(tBTA_BIC_CCB *p_ccb, tBTA_BIC_STATUS status, const char *why) {
  APPL_TRACE_ERROR("%s", why);
  p_ccb->status = status;
  bta_bic_feed(p_ccb, BTA_BIC_API_CLOSE_EVT);
}

static void bta_bic_snd_req(tBTA_BIC_CCB *p_ccb, BT_HDR *p_data) {
  tBTA_BIC_API_REQ *p_req = (tBTA_BIC_API_REQ *)p_data;
  UINT8 op = p_req->bip_op;
  UINT8 inst = p_ccb->ccb_handle;
  tBIP_HANDLE h = p_ccb->bip_handle;
  tBIP_STATUS st = BIP_SUCCESS;
  tBTA_BIC_EVT evt;
  UINT16 xml_size;
  // An abort leaves the running operation's records and bip_op as they are.
  if (op == 0) {
    st = BIP_AbortRequest(inst, h);
  } else if (bta_bic_get_evt(op, &evt, &xml_size)) {
    // Has to come before bi_evt changes: the old record must be freed under the event it was
    // allocated for.
    bta_bic_free_records(p_ccb);
    p_ccb->bip_op = op;
    p_ccb->bi_evt = evt;
    p_ccb->p_evt_data = (tBTA_BIC *)GKI_getbuf(sizeof(tBTA_BIC));
    if (p_ccb->p_evt_data != NULL)
      memset(p_ccb->p_evt_data, 0, sizeof(tBTA_BIC));
    if (xml_size != 0) {
      p_ccb->p_xml = (tBTA_BI_XML *)GKI_getbuf(xml_size);
      if (p_ccb->p_xml != NULL)
        memset(p_ccb->p_xml, 0, xml_size);
    }
    // With either buffer missing the other is released and the connection closed, so merging never
    // starts on half a set.
    if (p_ccb->p_evt_data == NULL || (xml_size != 0 && p_ccb->p_xml == NULL)) {
      bta_bic_free_records(p_ccb);
      bta_bic_bad_request(p_ccb, BTA_BIC_NO_RESOURCES, "no memory!!");
      return;
    }
    // The capabilities and status gets have no parameters and pass NULL.
    void *p_arg = NULL;
    switch (op) {
      case BIP_OP_GET_IMG_LIST:
        p_arg = &p_req->param.get_list;
        break;
      case BIP_OP_GET_IMG_PROP:
        p_arg = p_req->param.img_hdl;
        break;
      case BIP_OP_GET_IMG:
        p_arg = &p_req->param.get_img;
        /* the result names the image asked for */
        bta_bic_copy(p_ccb->p_evt_data->image.img_hdl, (const char *)p_req->param.get_img.hdl,
                     sizeof(p_ccb->p_evt_data->image.img_hdl));
        break;
      case BIP_OP_GET_THUMB:
        p_arg = &p_req->param.get_thm;
        bta_bic_copy(p_ccb->p_evt_data->thumb.img_hdl, (const char *)p_req->param.get_thm.hdl,
                     sizeof(p_ccb->p_evt_data->thumb.img_hdl));
        break;
      case BIP_OP_GET_MONITORING:
        p_arg = &p_req->param.get_moni;
        break;
      default:
        break;
    }
    st = BIP_GetRequest(inst, h, op, p_arg);
  } else if (op == BIP_OP_PUT_IMAGE || op == BIP_OP_PUT_THUMB || op == BIP_OP_REMOTE_DISP ||
             op == BIP_OP_DEL_IMAGE || op == BIP_OP_CONTINUE || op == BIP_OP_START_PRINT) {
    // The print request carries the service id the slot holds for this job; the API leaves the
    // field empty.
    if (op == BIP_OP_START_PRINT)
      memcpy(p_req->param.print.service_id, p_ccb->service_id, BIP_SERVICE_ID_LEN);
    p_ccb->bip_op = op;
    st = BIP_PutRequest(inst, h, op, &p_req->param);
  } else {
    bta_bic_bad_request(p_ccb, BTA_BIC_BAD_REQUEST, "bad request!!");
    return;
  }
  // Unlike bta_bic_bad_request this keeps the connection: the user gets an error event and the
  // slot is ready for the next request.
  if (st != BIP_SUCCESS) {
    /* the protocol layer refused the request: nothing will answer it */
    tBTA_BIC d;
    memset(&d, 0, sizeof(d));
    d.error.desc = "bad request!!";
    d.error.status = st;
    bta_bic_free_records(p_ccb);
    p_ccb->bip_op = BTA_BIC_NO_OP;
    bta_bic_report(p_ccb, BTA_BIC_ERROR_EVT, &d);
    return;
  }
  // Marks the link busy after an accepted request; the put, abort and final get answers mark it
  // idle again.
  bta_sys_busy(BTA_ID_BIC, p_ccb->app_id, p_ccb->addr);
}

static void bta_bic_con_bi_evt(tBTA_BIC_CCB *p_ccb, BT_HDR *p_data) {
  tBTA_BIC_BIP_EVT *p = (tBTA_BIC_BIP_EVT *)p_data;
  tBTA_BIC d;
  memset(&d, 0, sizeof(d));
  switch (p->evt) {
    case BIC_P_API_ERR:
      // The text lies in the message and is valid only during the callback.
      d.error.desc = (const char *)p->p_param;
      d.error.status = p->status;
      bta_bic_report(p_ccb, BTA_BIC_ERROR_EVT, &d);
      break;
    case BIC_P_CLOSE:
      bta_bic_feed(p_ccb, BTA_BIC_CLOSED_EVT);
      break;
    case BIC_P_ABORT_RSP:
      if (p->p_param != NULL) {
        strncpy((char *)d.abort.p_file, (const char *)p->p_param, BIP_FNAME_LEN - 1);
        d.abort.p_file[BIP_FNAME_LEN - 1] = 0;
      }
      d.abort.status = p->status;
      bta_bic_report(p_ccb, BTA_BIC_ABORT_EVT, &d);
      bta_sys_idle(BTA_ID_BIC, p_ccb->app_id, p_ccb->addr);
      break;
    case BIC_P_PUT_RSP: {
      if (p->p_param == NULL) {
        /* the file could not be read: the push failed */
        d.error.desc = "Can not read the file";
        d.error.status = p->status;
        bta_bic_report(p_ccb, BTA_BIC_ERROR_EVT, &d);
      } else {
        tBIP_PUT_RSP_EVT *r = (tBIP_PUT_RSP_EVT *)p->p_param;
        // Partial content is the responder's way of asking for the thumbnail of the image just
        // pushed. The user gets the image handle and can answer with BTA_BicPutThumbnail.
        if (r->rsp_code == OBX_RSP_PARTIAL_CONTENT) {
          if (r->p_img_hdl != NULL)
            memcpy(d.img_hdl, r->p_img_hdl, BIP_IMG_HDL_LEN);
          d.img_hdl[BIP_IMG_HDL_LEN - 1] = 0;
          bta_bic_report(p_ccb, BTA_BIC_THUMB_REQ_EVT, &d);
        } else {
          d.put_rsp = *r;
          bta_bic_report(p_ccb, BTA_BIC_PUT_RSP_EVT, &d);
        }
      }
      p_ccb->bip_op = BTA_BIC_NO_OP;
      bta_sys_idle(BTA_ID_BIC, p_ccb->app_id, p_ccb->addr);
      break;
    }
    case BIC_P_CAPS:
    case BIC_P_LIST:
    case BIC_P_PROP:
    case BIC_P_IMAGE:
    case BIC_P_THUMB:
    case BIC_P_MONITOR:
      bta_bic_merge(p_ccb, p->evt, p->p_param);
      // Success means that more may follow, so the piece is only merged. Any other status ends the
      // get here, and bip_op becomes BTA_BIC_NO_OP, which keeps a later final event from reporting
      // it twice.
      if (p->status != BIP_SUCCESS)
        bta_bic_report_get(p_ccb, p->status);
      break;
    case BIC_P_GET_FINAL:
      if (p_ccb->bip_op != BTA_BIC_NO_OP)
        bta_bic_report_get(p_ccb, p->status);
      bta_sys_idle(BTA_ID_BIC, p_ccb->app_id, p_ccb->addr);
      break;
    case BIC_P_STATUS:
      // Only a running status request is answered. The code goes to the user directly, without the
      // gathering that the other gets need, and the slot's records are then released.
      if (p->p_param == NULL || p_ccb->bip_op != BIP_OP_GET_STATUS)
        break;
      d.obx_rsp = *(UINT8 *)p->p_param;
      bta_bic_report(p_ccb, BTA_BIC_STATUS_EVT, &d);
      bta_bic_free_records(p_ccb);
      p_ccb->bip_op = BTA_BIC_NO_OP;
      break;
    case BTA_BIC_IS_STARTED:
      bta_bic_is_started(p_ccb, p->status);
      // con_status tells whether the connect itself succeeded; after a failed one the open event
      // has already been sent and must not be repeated here as a success.
      if (p->status == BIP_SUCCESS && p_ccb->con_status == BIP_SUCCESS) {
        /* the connection was waiting for the secondary server */
        bdcpy(d.open.addr, p_ccb->addr);
        bta_sys_conn_open(BTA_ID_BIC, p_ccb->app_id, p_ccb->addr);
        bta_bic_report(p_ccb, BTA_BIC_OPEN_EVT, &d);
        bta_bic_send_pending(p_ccb);
      }
      break;
    case BTA_BIC_IS_GONE:
      p_ccb->is_stat = BTA_BIC_IS_NONE;
      break;
    default:
      break;
  }
}

static void bta_bic_cl_bi_evt(tBTA_BIC_CCB *p_ccb, BT_HDR *p_data) {
  tBTA_BIC_BIP_EVT *p = (tBTA_BIC_BIP_EVT *)p_data;
  // While closing, late answers to requests are dropped; what still counts is the end of the
  // connection and the end of the secondary server.
  if (p->evt == BIC_P_CLOSE)
    bta_bic_feed(p_ccb, BTA_BIC_CLOSED_EVT);
  else if (p->evt == BTA_BIC_IS_GONE)
    p_ccb->is_stat = BTA_BIC_IS_NONE;
  else
    APPL_TRACE_DEBUG("Ignored event:%d", p->evt);
}

BT_HDR *bta_bic_take_dereg(UINT8 handle) {
  // The handle comes straight from the user, so it is checked before it indexes the array. A slot
  // that is not registered yields NULL.
  if (handle >= BTA_BIC_NUM_SLOTS)
    return NULL;
  // Reading and clearing must not be split, or two tasks could both take the same buffer.
  GKI_disable();
  BT_HDR *p = bta_bic_cb.ccb[handle].p_dereg;
  bta_bic_cb.ccb[handle].p_dereg = NULL;
  GKI_enable();
  return p;
}

static void bta_bic_free_slot(tBTA_BIC_CCB *p_ccb) {
  // Normally NULL, since the deregistration took it; a buffer still kept is freed here. This and
  // the next two calls need fields that the memset clears. The memset also leaves the slot in the
  // disabled state, where the machine refuses events.
  BT_HDR *p_dereg = bta_bic_take_dereg(p_ccb->ccb_handle);
  if (p_dereg != NULL)
    GKI_freebuf(p_dereg);
  bta_bic_free_records(p_ccb);
  bta_bic_stop_is(p_ccb);
  memset(p_ccb, 0, sizeof(*p_ccb));
  p_ccb->fd = -1;
  p_ccb->bip_op = BTA_BIC_NO_OP;
  bool any = false;
  for (UINT8 i = 0; i < BTA_BIC_NUM_SLOTS; i++)
    any = any || bta_bic_cb.ccb[i].in_use;
  // The slot just cleared no longer counts as in use, so freeing the last one unregisters the
  // module. The lock pairs with the one in BTA_BicRegister, which tests the same flag from the
  // caller's task.
  if (!any) {
    GKI_sched_lock();
    bta_sys_deregister(BTA_ID_BIC);
    bta_bic_cb.registered = FALSE;
    GKI_sched_unlock();
  }
}

static void bta_bic_closed(tBTA_BIC_CCB *p_ccb, BT_HDR *) {
  // A deregistered slot is freed without a close event to the user. Otherwise the slot stays
  // registered and idle, ready for another connect.
  if (p_ccb->dereg) {
    bta_bic_free_slot(p_ccb);
    return;
  }
  p_ccb->bip_op = BTA_BIC_NO_OP;
  p_ccb->fd = -1;
  bta_bic_report_close(p_ccb);
}

typedef void (*tBTA_BIC_ACTION)(tBTA_BIC_CCB *, BT_HDR *);
static const tBTA_BIC_ACTION bta_bic_action[] = {
    bta_bic_start_client, bta_bic_stop_client, bta_bic_auth_rsp,   bta_bic_wc_bi_evt,
    bta_bic_connected,    bta_bic_snd_req,     bta_bic_con_bi_evt, bta_bic_closed,
    bta_bic_cl_bi_evt,    bta_bic_closed,
};

// Short names for the table below, removed after it. Each cell is an action and the next state:
// API_CLOSE when connected is {BTA_BIC_STOP_CLIENT, X}, so the slot waits in closing, and the
// CLOSED_EVT that follows is {BTA_BIC_CL_CLOSE, D}, back to idle.
#define I BTA_BIC_IGNORE
#define D BTA_BIC_IDLE_ST
#define W BTA_BIC_W4_CONN_ST
#define C BTA_BIC_CONN_ST
#define X BTA_BIC_CLOSING_ST
/* rows: API_REQ, API_CLOSE, BIP_EVT, CON_EVT, CLOSED_EVT; columns: IDLE .. CLOSING */
static const UINT8 bta_bic_st_tbl[5][4][2] = {
    {{BTA_BIC_START_CLIENT, W}, {BTA_BIC_AUTH_RSP, W}, {BTA_BIC_SND_REQ, C}, {I, X}},
    {{BTA_BIC_CL_CLOSE, D}, {BTA_BIC_STOP_CLIENT, X}, {BTA_BIC_STOP_CLIENT, X}, {I, X}},
    {{I, D}, {BTA_BIC_WC_BI_EVT, W}, {BTA_BIC_CON_BI_EVT, C}, {BTA_BIC_CL_BI_EVT, X}},
    {{I, D}, {BTA_BIC_CONNECTED, C}, {I, C}, {I, X}},
    {{I, D}, {BTA_BIC_CL_CLOSE, D}, {BTA_BIC_CON_CLOSE, D}, {BTA_BIC_CL_CLOSE, D}},
};
#undef I
#undef D
#undef W
#undef C
#undef X

static void bta_bic_sm_execute(tBTA_BIC_CCB *p_ccb, UINT16 event, BT_HDR *p_data) {
  UINT8 e = (UINT8)(event & 0xFF);
  // The disabled state has no column and the events outside API_REQ to CLOSED have no row, so both
  // are refused before the table is indexed.
  if (p_ccb->state == BTA_BIC_DISABLED_ST || p_ccb->state > BTA_BIC_CLOSING_ST ||
      e < (BTA_BIC_API_REQ_EVT & 0xFF) || e > (BTA_BIC_CLOSED_EVT & 0xFF)) {
    APPL_TRACE_ERROR("bta_bic_sm_execute invalid State %d or Event 0x%x", p_ccb->state, event);
    return;
  }
  // Row and column count from the first event and the first enabled state. CLOSED_EVT is 4 above
  // API_REQ_EVT, giving row 4, and the connected state 3 gives column 2.
  const UINT8 *cell = bta_bic_st_tbl[e - (BTA_BIC_API_REQ_EVT & 0xFF)][p_ccb->state - 1];
  // The new state is set before the action because the action may feed another event, which must
  // see it, or may clear the slot; a later write would undo either.
  p_ccb->state = cell[1];
  if (cell[0] != BTA_BIC_IGNORE)
    bta_bic_action[cell[0]](p_ccb, p_data);
}

/* ---- dispatch ---- */

static tBTA_BIC_CCB *bta_bic_get_ccb(UINT8 handle) {
  for (UINT8 i = 0; i < BTA_BIC_NUM_SLOTS; i++) {
    tBTA_BIC_CCB *p = &bta_bic_cb.ccb[i];
    // in_use must be tested too: a cleared slot has ccb_handle 0 and would otherwise match handle
    // 0.
    if (p->in_use && p->ccb_handle == handle)
      return p;
  }
  APPL_TRACE_DEBUG("bta_bic_get_ccb_by_ccb_handle cannot find ccb");
  return NULL;
}

static tBTA_BIC_CCB *bta_bic_find_ccb_by_ci_event(UINT8 cmd) {
  for (UINT8 i = 0; i < BTA_BIC_NUM_SLOTS; i++) {
    tBTA_BIC_CCB *p = &bta_bic_cb.ccb[i];
    // The file answers are matched by kind, not by handle: the low 6 bits of fs_event are compared
    // with 1 for open, 2 for read and 3 for write.
    if (p->in_use && p->is_fs_waiting && (p->fs_event & 0x3F) == cmd)
      return p;
  }
  APPL_TRACE_DEBUG("bta_bic_find_ccb_by_ci_event cannot find ccb");
  return NULL;
}

BOOLEAN bta_bic_hdl_event(BT_HDR *p_msg) {
  UINT16 event = p_msg->event;
  // Tested first because module 12 serves both sides; the client's own event numbers stay below
  // 0x10.
  if (event & BTA_BI_SR_EVT_BIT) {
    bta_bis_int_event(&bta_bis_cb.sr[BTA_BIS_IS_SLOT], p_msg);
    return TRUE;
  }
  tBTA_BIC_CCB *p_ccb = NULL;
  switch (event) {
    case BTA_BIC_API_REG_EVT: {
      tBTA_BIC_API_REG *p = (tBTA_BIC_API_REG *)p_msg;
      tBTA_BIC d;
      memset(&d, 0, sizeof(d));
      d.reg.app_id = p->app_id;
      for (UINT8 i = 0; i < BTA_BIC_NUM_SLOTS && p_ccb == NULL; i++) {
        if (!bta_bic_cb.ccb[i].in_use)
          p_ccb = &bta_bic_cb.ccb[i];
      }
      if (p_ccb == NULL) {
        APPL_TRACE_ERROR("p_cb is NULL");
        d.reg.status = BTA_BIC_NO_RESOURCES;
        d.reg.bi_hdl = BTA_BIC_INVALID_HANDLE;
        // No slot will keep the deregistration buffer, so it is freed here, and the callback is
        // called directly from the message.
        GKI_freebuf(p->p_dereg);
        if (p->p_cback != NULL)
          p->p_cback(BTA_BIC_REGISTER_EVT, BTA_BIC_INVALID_HANDLE, &d);
        return TRUE;
      }
      memset(p_ccb, 0, sizeof(*p_ccb));
      p_ccb->in_use = TRUE;
      // The handle is the slot's index; bta_bic_take_dereg relies on that when it indexes the
      // array.
      p_ccb->ccb_handle = (UINT8)(p_ccb - bta_bic_cb.ccb);
      p_ccb->fd = -1;
      p_ccb->bip_op = BTA_BIC_NO_OP;
      p_ccb->state = BTA_BIC_IDLE_ST;
      p_ccb->app_id = p->app_id;
      p_ccb->p_cback = p->p_cback;
      // Another task may be taking the buffer at this moment, so the pointer is stored under the
      // same protection as it is read.
      GKI_disable();
      p_ccb->p_dereg = p->p_dereg;
      GKI_enable();
      d.reg.bi_hdl = p_ccb->ccb_handle;
      bta_bic_report(p_ccb, BTA_BIC_REGISTER_EVT, &d);
      return TRUE;
    }
    case BTA_BIC_API_DEREG_EVT:
      if (p_msg->layer_specific == BTA_BIC_INVALID_HANDLE)
        return TRUE;
      p_ccb = bta_bic_get_ccb((UINT8)p_msg->layer_specific);
      if (p_ccb == NULL)
        return TRUE;
      // Set before the close runs, since an idle slot is freed within this very call. A connecting
      // or connected slot is stopped first, and one already closing ignores the event;
      // bta_bic_closed then finds the flag when the close arrives.
      p_ccb->dereg = TRUE;
      p_msg->event = BTA_BIC_API_CLOSE_EVT;
      bta_bic_sm_execute(p_ccb, BTA_BIC_API_CLOSE_EVT, p_msg);
      return TRUE;
    case BTA_BIC_CI_OPEN_EVT:
    case BTA_BIC_CI_READ_EVT:
    case BTA_BIC_CI_WRITE_EVT: {
      UINT8 cmd = event == BTA_BIC_CI_OPEN_EVT ? 1 : event == BTA_BIC_CI_READ_EVT ? 2 : 3;
      p_ccb = bta_bic_find_ccb_by_ci_event(cmd);
      if (p_ccb == NULL)
        return TRUE;
      // The event is read and the waiting mark cleared before the answer is passed on, so that a
      // file operation begun during that call can mark the slot anew.
      UINT16 fs_event = p_ccb->fs_event;
      p_ccb->is_fs_waiting = FALSE;
      tBTA_BIC d;
      memset(&d, 0, sizeof(d));
      if (cmd == 1) {
        tBTA_FS_CI_OPEN_EVT *p = (tBTA_FS_CI_OPEN_EVT *)p_msg;
        bta_bi_goep_open_rsp(p_ccb->ccb_handle, p->fd, p->status, p->file_size, fs_event);
        // Only a successful open gives the slot a file and a size, the size being what later read
        // progress reports as the total.
        if (p->status == BTA_FS_CO_OK) {
          p_ccb->src_size = p->file_size;
          p_ccb->fd = p->fd;
        }
      } else if (cmd == 2) {
        tBTA_FS_CI_READ_EVT *p = (tBTA_FS_CI_READ_EVT *)p_msg;
        bta_bi_goep_read_rsp(p_ccb->ccb_handle, p->fd, p->status, p->num_read, fs_event);
        d.prog.obj_size = p_ccb->src_size;
        // The count is that of this one read, not a running sum.
        d.prog.bytes = p->num_read;
        bta_bic_report(p_ccb, BTA_BIC_PROGRESS_EVT, &d);
      } else {
        tBTA_FS_CI_WRITE_EVT *p = (tBTA_FS_CI_WRITE_EVT *)p_msg;
        bta_bi_goep_write_rsp(p_ccb->ccb_handle, p->fd, p->status, fs_event);
        // For writes src_size is reported as the byte count, and the total is given as 0xFFFFFFFF.
        // When src_size itself is 0xFFFFFFFF there is no progress event.
        if (p_ccb->src_size != 0xFFFFFFFF) {
          d.prog.obj_size = 0xFFFFFFFF;
          d.prog.bytes = p_ccb->src_size;
          bta_bic_report(p_ccb, BTA_BIC_PROGRESS_EVT, &d);
        }
      }
      return TRUE;
    }
    case BTA_BIC_API_REQ_EVT: {
      tBTA_BIC_API_REQ *p = (tBTA_BIC_API_REQ *)p_msg;
      if (p->bic_handle == BTA_BIC_INVALID_HANDLE)
        return TRUE;
      p_ccb = bta_bic_get_ccb(p->bic_handle);
      if (p_ccb == NULL || p_ccb->p_cback == NULL)
        return TRUE;
      if (p->bip_service != BIP_SERVICE_NONE) {
        /* One connection per slot: an open while the slot connects, is connected or closes is
         * refused busy, and the connection under way goes on. */
        if (p_ccb->state != BTA_BIC_IDLE_ST) {
          tBTA_BIC d;
          memset(&d, 0, sizeof(d));
          bdcpy(d.open.addr, p->addr);
          d.open.status = BTA_BIC_BUSY;
          bta_bic_report(p_ccb, BTA_BIC_OPEN_EVT, &d);
          return TRUE;
        }
        p_ccb->sec_mask = p->sec_mask;
      }
      bta_bic_sm_execute(p_ccb, event, p_msg);
      return TRUE;
    }
    default:
      // Closes and protocol events carry the slot in layer_specific. One whose slot has been freed
      // meanwhile finds no match and is dropped.
      p_ccb = bta_bic_get_ccb((UINT8)p_msg->layer_specific);
      if (p_ccb == NULL)
        return TRUE;
      /* A connection the user closes ends well; a dropped one keeps its failure status. */
      if (event == BTA_BIC_API_CLOSE_EVT && p_ccb->state == BTA_BIC_CONN_ST)
        p_ccb->status = BTA_BIC_OK;
      bta_bic_sm_execute(p_ccb, event, p_msg);
      return TRUE;
  }
}
