/* The imaging server: slot 0 serves the secondary server that the imaging client starts for
 * printing and archiving (module 12's events with bit 0x10), slot 1 the cover-art responder
 * (module 14). Protocol events go to the slot's user; capability requests are answered from
 * the configuration; the user's answers go back to the protocol layer. Both slots use protocol
 * instance 0. */
#include <string.h>

#include "bta/bi/bta_bi_int.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/l2cap/l2c_api.h"

// Several functions compare a slot pointer with the address of the secondary server's entry to
// learn which server they serve, so the two roles must stay at their fixed indexes.
tBTA_BIS_CB bta_bis_cb;

#define BTA_BIS_INST 0
#define BTA_BIS_SEC_RP 25
#define BTA_BIS_SEC_IS 26

/* Protocol events whose data the module copies, and the user event of each. */
typedef struct {
  // Number of bytes to copy from the protocol layer's data; 0 means the event has none, and 0xFFFF
  // means a string whose length is measured when the event arrives.
  UINT16 size;
  UINT8 bi_evt;
} tBTA_BIS_EVT_MAP;

#define TEXT 0xFFFF
#define KEEP BTA_BIS_KEEP_EVT
// Indexed directly by the protocol event number, so the rows must stay in numeric order without
// gaps. KEEP marks an event that is handled inside the module or dropped instead of being
// reported.
static const tBTA_BIS_EVT_MAP bta_bis_evt_size_map[] = {
    /* 0 start */ {sizeof(tBIP_HANDLE), BTA_BIS_ENABLE_EVT},
    /* 1 connected */ {BD_ADDR_LEN, BTA_BIS_OPEN_EVT},
    /* 2 password */ {sizeof(BOOLEAN), KEEP},
    /* 3 api error */ {TEXT, KEEP},
    /* 4 close */ {0, BTA_BIS_CLOSE_EVT},
    /* 5 timeout */ {0, KEEP},
    /* 6 abort */ {TEXT, KEEP},
    /* 7 get final */ {0, KEEP},
    /* 8 get capabilities */ {0, KEEP},
    /* 9 get list */ {sizeof(tBIP_LIST_REQ_EVT), BTA_BIS_GET_LIST_EVT},
    /* 10 get properties */ {sizeof(tBIP_IMG_HDL_STR), BTA_BIS_GET_PROP_EVT},
    /* 11 get image */ {sizeof(tBIP_GET_IMG_REQ_EVT), BTA_BIS_GET_IMAGE_EVT},
    /* 12 get thumbnail */ {sizeof(tBIP_IMG_HDL_STR), BTA_BIS_GET_THUMB_EVT},
    /* 13 get attachment */ {sizeof(tBIP_GET_ATTACH_EVT), BTA_BIS_GET_ATTACH_EVT},
    /* 14 get partial / put final */ {sizeof(tBIP_GET_PART_REQ_EVT), BTA_BIS_PARTIAL_EVT},
    /* 15 delete image */ {sizeof(tBIP_IMG_HDL_STR), BTA_BIS_DEL_IMAGE_EVT},
    /* 16 get monitoring */ {sizeof(BOOLEAN), BTA_BIS_GET_MONITOR_EVT},
    /* 17 get status */ {0, KEEP},
    /* 18 put image */ {sizeof(tBIP_PUT_IMAGE_EVT), BTA_BIS_PUT_IMAGE_EVT},
    /* 19 put thumbnail */ {sizeof(tBIP_IMG_HDL_STR), BTA_BIS_PUT_THUMB_EVT},
    /* 20 put attachment */ {sizeof(tBIP_PUT_ATTACH_EVT), BTA_BIS_PUT_ATTACH_EVT},
    /* 21 remote display */ {sizeof(tBIP_RMT_DISP_REQ), KEEP},
    /* 22 print */ {sizeof(tBIP_SERVICE_ID), KEEP},
    /* 23 archive */ {sizeof(tBIP_SERVICE_ID), KEEP},
    /* 24 disconnect */ {0, BTA_BIS_DISC_EVT},
};
#undef TEXT
#undef KEEP

// The callers in this module often pass the address of a local variable, so a user that needs the
// data after its callback returns has to copy it.
static void bta_bis_report(tBTA_BI_SR_CB *p_cb, UINT8 event, void *p_data) {
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(event, p_data);
}

static UINT8 bta_bis_slot_handle(const tBTA_BI_SR_CB *p_cb) {
  return p_cb == &bta_bis_cb.sr[BTA_BIS_IS_SLOT] ? BTA_BIS_IS_HANDLE : BTA_BIS_RP_HANDLE;
}

/* Tells the imaging client slot that started the job about its secondary server. */
static void bta_bis_tell_client(tBTA_BI_SR_CB *p_cb, UINT8 evt, tBIP_STATUS status) {
  // Without a buffer the client is not told; there is no retry.
  tBTA_BIC_BIP_EVT *p = (tBTA_BIC_BIP_EVT *)GKI_getbuf(sizeof(tBTA_BIC_BIP_EVT));
  if (p == NULL)
    return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_BIC_BIP_EVT;
  p->hdr.layer_specific = p_cb->bic_slot;
  p->evt = evt;
  p->status = status;
  bta_sys_sendmsg(p);
}

// Runs inside the protocol layer's callback. It copies the event with its data into one message
// and posts it, so the state machine and the user's callback run later, from the module's own
// event handling.
static void bta_bi_sr_cback(tBTA_BI_SR_CB *p_cb, UINT8 evt, void *p, tBIP_STATUS status) {
  if (evt >= sizeof(bta_bis_evt_size_map) / sizeof(bta_bis_evt_size_map[0]))
    return;
  bool is = p_cb == &bta_bis_cb.sr[BTA_BIS_IS_SLOT];
  // Null data forces the size to 0, whatever the table says, and p_param then stays NULL.
  UINT32 size = p != NULL ? bta_bis_evt_size_map[evt].size : 0;
  if (evt == BIP_RP_PUT_FINAL_EVT && !is)
    size = 0; /* the responder's end of a put carries nothing */
  if (size == 0xFFFF)
    size = (UINT32)strnlen((const char *)p, 255) + 1;
  UINT32 extra = 0;
  if (evt == BIP_RP_GET_IMG_EVT && p != NULL && ((tBIP_GET_IMG_REQ_EVT *)p)->p_desc != NULL)
    extra = sizeof(tBIP_IMAGE_DESC);
  // The first 8 bytes are room for aligning the data, the second 8 for rounding its size up before
  // the descriptor. With 20 bytes of data, at most 7 bytes of padding come first and the
  // descriptor starts 24 bytes after the data, which fits the 16 spare bytes.
  UINT32 total = sizeof(tBTA_BIS_BIP_EVT) + 8 + size + 8 + extra;
  tBTA_BIS_BIP_EVT *p_msg = (tBTA_BIS_BIP_EVT *)GKI_getbuf((UINT16)total);
  if (p_msg == NULL)
    return;
  memset(p_msg, 0, total);
  // The slot's base decides which module receives the message: the responder's becomes 0x0E07 and
  // the secondary server's 0x0C17, which is module 12 with bit 0x10 and event 7.
  p_msg->hdr.event = (UINT16)(p_cb->int_event + BTA_BI_INT_BIP_EVT);
  p_msg->evt = evt;
  p_msg->status = status;
  p_msg->bi_evt = bta_bis_evt_size_map[evt].bi_evt;
  p_msg->bi_hdl = bta_bis_slot_handle(p_cb);
  if (size != 0) {
    UINT8 *p_copy = (UINT8 *)(p_msg + 1);
    // Moves the copy up to the next multiple of 8, because it is later read through structure
    // pointers. An address ending in 4 moves by 4; an aligned one stays.
    p_copy += (8 - ((uintptr_t)p_copy & 7)) & 7;
    memcpy(p_copy, p, size);
    p_msg->p_param = p_copy;
    if (extra != 0) {
      // The descriptor lies outside the request structure, so it is copied separately and the
      // copied request is pointed at it. Otherwise the message would keep a pointer into the
      // protocol layer's data.
      UINT8 *p_behind = p_copy + ((size + 7) & ~7u);
      memcpy(p_behind, ((tBIP_GET_IMG_REQ_EVT *)p)->p_desc, extra);
      ((tBIP_GET_IMG_REQ_EVT *)p_copy)->p_desc = (tBIP_IMAGE_DESC *)p_behind;
    }
  }
  bta_sys_sendmsg(p_msg);
  // The client hears of a failed start too, since the status travels with the notice. It is posted
  // after the slot's own start event.
  if (is && evt == BIP_IS_START_EVT)
    bta_bis_tell_client(p_cb, BTA_BIC_IS_STARTED, status);
}

static void bta_bi_is_cback(tBIP_CCB_HANDLE, UINT8 evt, void *p, tBIP_STATUS status) {
  bta_bi_sr_cback(&bta_bis_cb.sr[BTA_BIS_IS_SLOT], evt, p, status);
}

static void bta_bi_rp_cback(tBIP_CCB_HANDLE, UINT8 evt, void *p, tBIP_STATUS status) {
  bta_bi_sr_cback(&bta_bis_cb.sr[BTA_BIS_RP_SLOT], evt, p, status);
}

/* ---- starts ---- */

static void bta_bis_start_rp(BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_bis_start_rp");
  tBTA_BIS_ENABLE *p_en = &((tBTA_BIS_API_REQ *)p_msg)->param.enable;
  BIP_SetFsCbacks(bta_bi_open, bta_bi_close, bta_bi_read, bta_bi_write, bta_bi_seek);
  tBTA_BI_SR_CB *p_cb = &bta_bis_cb.sr[BTA_BIS_RP_SLOT];
  // Clearing the slot drops whatever an earlier enable left in it, so the callback and the event
  // base have to be set after this.
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->int_event = (BTA_ID_BIS << 8);
  p_cb->p_cback = p_en->p_cback;
  p_cb->features = p_en->sdp.features;
  p_cb->app_id = p_en->app_id;
  tBIP_START_RP_MSG m;
  memset(&m, 0, sizeof(m));
  m.p_cback = bta_bi_rp_cback;
  m.cod.service = (p_en->sdp.features & BIP_FT_REMOTE_CAMERA) ? 0x1800 : 0x1000;
  m.set_cod = BIP_SET_COD_SERVICE;
  m.sdp = p_en->sdp;
  // Replaces the version that was copied from the user's parameters.
  m.sdp.version = 0x0102;
  m.sec_level = p_en->sec_mask;
  m.use_auth = FALSE;
  m.app_id = p_en->app_id;
  // A channel or PSM of 0 in the request means that one is allocated here. The slot keeps the
  // channel because bta_bis_disable frees it.
  p_cb->scn = p_en->sdp.scn != 0 ? p_en->sdp.scn : BTM_AllocateSCN();
  p_cb->psm = p_en->sdp.psm != 0 ? p_en->sdp.psm : L2CA_AllocatePSM();
  m.sdp.scn = p_cb->scn;
  m.sdp.psm = p_cb->psm;
  // Must leave the idle state, because bta_bis_sm_execute discards each event of an idle slot,
  // including the start result.
  p_cb->state = BTA_BIS_LISTEN_ST;
  BIP_StartResponder(BTA_BIS_INST, &m);
  bta_sys_add_uuid(0x111B);
  UINT8 h = BTA_BIS_RP_HANDLE;
  bta_bis_report(p_cb, BTA_BIS_ENABLE_EVT, &h);
}

// Called directly with the client's control block rather than through a posted request. The
// outcome is written to is_stat, and the start event is reported to the client later.
void bta_bis_start_is(tBTA_BIC_CCB *p_ccb, tBTA_BIS_CBACK *p_cback) {
  tBTA_BI_SR_CB *p_cb = &bta_bis_cb.sr[BTA_BIS_IS_SLOT];
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->int_event = (BTA_ID_BIC << 8) | BTA_BI_SR_EVT_BIT;
  p_cb->p_cback = p_cback;
  p_cb->scn = BTM_AllocateSCN();
  p_cb->psm = L2CA_AllocatePSM();
  p_cb->app_id = p_ccb->app_id;
  // Remembered so that bta_bis_tell_client can address the client slot that owns this job.
  p_cb->bic_slot = p_ccb->ccb_handle;
  tBIP_START_REF_MSG m;
  memset(&m, 0, sizeof(m));
  // The operation selects the service, the functions offered and the configured service id. The
  // feature bit set here also tells bta_bis_disable which kind of server to stop.
  if (p_ccb->bip_op == BIP_OP_START_ARCHIVE) {
    m.service = BIP_SERVICE_ARCH_OBJ;
    p_cb->features = BIP_FT_AUTO_ARCHIVE;
    m.sdp_params.functions = 0x07E1;
    memcpy(m.sdp_params.service_id, p_bta_bi_cfg->p_archive_service_id, BIP_SERVICE_ID_LEN);
  } else {
    m.service = BIP_SERVICE_REF_OBJ;
    p_cb->features = BIP_FT_ADV_IMG_PRINT;
    m.sdp_params.functions = BIP_FN_GET_PARTIAL_IMG;
    memcpy(m.sdp_params.service_id, p_bta_bi_cfg->p_print_service_id, BIP_SERVICE_ID_LEN);
  }
  m.sdp_params.scn = p_cb->scn;
  m.sdp_params.psm = p_cb->psm;
  m.p_cback = bta_bi_is_cback;
  // Clears bit 0 of the client's mask and keeps the others: 0x13 becomes 0x12.
  m.sec_level = (UINT8)(p_ccb->sec_mask & ~0x01);
  m.app_id = p_ccb->app_id;
  // Set before the start call, so that an immediate failure below can overwrite it.
  p_ccb->is_stat = BTA_BIC_IS_API;
  // Gives the client the same service id that the server is started with.
  memcpy(p_ccb->service_id, m.sdp_params.service_id, BIP_SERVICE_ID_LEN);
  p_cb->state = BTA_BIS_LISTEN_ST;
  // The UUID is added after a successful start; on failure the slot goes back to idle, where
  // further events are ignored.
  if (BIP_StartRefService(BTA_BIS_INST, &m) == BIP_SUCCESS) {
    bta_sys_add_uuid(m.service == BIP_SERVICE_REF_OBJ ? 0x111D : 0x111C);
  } else {
    p_cb->state = BTA_BIS_IDLE_ST;
    p_ccb->is_stat = BTA_BIC_IS_FAIL;
  }
}

/* ---- actions ---- */

static void bta_bis_disable(tBTA_BI_SR_CB *p_cb, BT_HDR *) {
  // start_is sets one of these two bits, which is how the secondary server is told from the
  // responder here.
  if (p_cb->features & (BIP_FT_ADV_IMG_PRINT | BIP_FT_AUTO_ARCHIVE)) {
    BIP_StopRefService(BTA_BIS_INST);
    BTM_SecClrService(BTA_BIS_SEC_IS);
    // Both UUIDs are removed because the branch does not check which of the two services was
    // started.
    bta_sys_remove_uuid(0x111D);
    bta_sys_remove_uuid(0x111C);
    bta_bis_tell_client(p_cb, BTA_BIC_IS_GONE, BIP_SUCCESS);
  } else {
    BIP_StopResponder(BTA_BIS_INST);
    BTM_SecClrService(BTA_BIS_SEC_RP);
    bta_sys_remove_uuid(0x111B);
  }
  if (p_cb->scn != 0)
    BTM_FreeSCN(p_cb->scn);
  p_cb->scn = 0;
}

// Runs the event at once instead of posting it, so the new state holds when the call returns. The
// message is a bare header on the stack: an action reached this way must not read event data or
// keep the pointer.
static void bta_bis_sm_feed(tBTA_BI_SR_CB *p_cb, UINT8 ev) {
  BT_HDR m;
  memset(&m, 0, sizeof(m));
  m.event = (UINT16)(p_cb->int_event + ev);
  bta_bis_sm_execute(p_cb, ev, &m);
}

static void bta_bis_ls_bi_evt(tBTA_BI_SR_CB *p_cb, BT_HDR *p_data) {
  tBTA_BIS_BIP_EVT *p = (tBTA_BIS_BIP_EVT *)p_data;
  switch (p->evt) {
    case BIP_RP_START_EVT:
      if (p->status != BIP_SUCCESS || p->p_param == NULL) {
        /* the responder did not start: the user gets no handle */
        p_cb->state = BTA_BIS_IDLE_ST;
        bta_bis_report(p_cb, BTA_BIS_ENABLE_EVT, NULL);
        break;
      }
      // The protocol layer's own handle, needed for later answers and for closing. The user is
      // given the slot's handle instead, which is a different number.
      p_cb->bip_handle = *(UINT8 *)p->p_param;
      {
        UINT8 h = bta_bis_slot_handle(p_cb);
        bta_bis_report(p_cb, BTA_BIS_ENABLE_EVT, &h);
      }
      break;
    case BIP_RP_CON_EVT: {
      // The slot enters the connected state before the user hears of the connection, because
      // answers are ignored while it is listening.
      bta_bis_sm_feed(p_cb, BTA_BI_INT_CON_EVT);
      tBTA_BIS d;
      memset(&d, 0, sizeof(d));
      if (p->p_param != NULL)
        bdcpy(d.open.addr, (UINT8 *)p->p_param);
      d.open.service = BIP_CheckService(BTA_BIS_INST, p_cb->bip_handle);
      bta_bis_report(p_cb, BTA_BIS_OPEN_EVT, &d);
      break;
    }
    case BIP_RP_PASSWORD_EVT:
    case BIP_RP_API_ERR_EVT:
      bta_bis_sm_feed(p_cb, BTA_BI_INT_API_CLOSE_EVT);
      break;
    default:
      break;
  }
}

static void bta_bis_con_bi_evt(tBTA_BI_SR_CB *p_cb, BT_HDR *p_data) {
  tBTA_BIS_BIP_EVT *p = (tBTA_BIS_BIP_EVT *)p_data;
  // Of the events that are not reported, a capability request still needs an answer, which comes
  // from the configuration of the slot's role. The rest end here.
  if (p->bi_evt == BTA_BIS_KEEP_EVT) {
    if (p->evt == BIP_RP_GET_CAP_EVT) {
      tBIP_IMAGING_CAPS *p_caps = p_cb == &bta_bis_cb.sr[BTA_BIS_IS_SLOT]
                                      ? p_bta_bi_cfg->p_is_imaging_caps
                                      : p_bta_bi_cfg->p_rp_imaging_caps;
      BIP_GetResponse(BTA_BIS_INST, p_cb->bip_handle, BIP_OP_GET_CAP, p_caps);
    }
    return;
  }
  // A start event that arrives while connected takes the listening path, since reporting it
  // directly would hand the user the protocol handle.
  if (p->evt == BIP_RP_START_EVT) {
    bta_bis_ls_bi_evt(p_cb, p_data);
    return;
  }
  void *p_d = p->p_param;
  // Event 14 has two meanings: a partial image request for the secondary server, and the end of a
  // put for the responder, which has no data.
  if (p->evt == BIP_RP_PUT_FINAL_EVT && p_cb != &bta_bis_cb.sr[BTA_BIS_IS_SLOT])
    p_d = NULL;
  bta_bis_report(p_cb, p->bi_evt, p_d);
  // The close is reported first; then the slot returns to listening, ready for another connection.
  if (p->evt == BIP_RP_CLOSE_EVT)
    bta_bis_sm_feed(p_cb, BTA_BI_INT_CLOSED_EVT);
}

static void bta_bis_con_rsp(tBTA_BI_SR_CB *p_cb, BT_HDR *p_data) {
  tBTA_BIS_API_REQ *p = (tBTA_BIS_API_REQ *)p_data;
  UINT8 op = p->bip_op;
  // The operation number picks the protocol call: the get range goes to BIP_GetResponse, the
  // others to BIP_PutResponse, where a continue passes a file name instead of the whole parameter
  // block.
  if (op >= BIP_OP_GET_FIRST && op <= BIP_OP_GET_LAST)
    BIP_GetResponse(BTA_BIS_INST, p_cb->bip_handle, op, &p->param);
  else if (op == BIP_OP_CONTINUE)
    BIP_PutResponse(BTA_BIS_INST, p_cb->bip_handle, op, p->param.fname);
  else
    BIP_PutResponse(BTA_BIS_INST, p_cb->bip_handle, op, &p->param);
}

// Starts the close and leaves the state alone; the slot returns to listening when the protocol
// layer's close event arrives.
static void bta_bis_con_close(tBTA_BI_SR_CB *p_cb, BT_HDR *) {
  BIP_Close(BTA_BIS_INST, p_cb->bip_handle);
}

/* ---- machine ---- */

enum {
  BTA_BIS_DISABLE,
  BTA_BIS_LS_BI_EVT,
  BTA_BIS_CON_RSP,
  BTA_BIS_CON_BI_EVT,
  BTA_BIS_CON_CLOSE,
  BTA_BIS_IGNORE
};

typedef void (*tBTA_BIS_ACTION)(tBTA_BI_SR_CB *, BT_HDR *);
// Indexed by the enum above, so both must keep the same order. BTA_BIS_IGNORE has no entry and
// must stay last.
static const tBTA_BIS_ACTION bta_bis_action[] = {
    bta_bis_disable, bta_bis_ls_bi_evt, bta_bis_con_rsp, bta_bis_con_bi_evt, bta_bis_con_close};

// Short names for the table below, where a cell holds an action followed by the next state.
#define I BTA_BIS_IGNORE
#define D BTA_BIS_IDLE_ST
#define L BTA_BIS_LISTEN_ST
#define C BTA_BIS_CONN_ST
/* rows: events 4 to 9; columns: LISTEN, CONN */
static const UINT8 bta_bis_st_tbl[6][2][2] = {
    /* API_DISABLE */ {{BTA_BIS_DISABLE, D}, {BTA_BIS_DISABLE, D}},
    /* API_CLOSE */ {{I, L}, {BTA_BIS_CON_CLOSE, C}},
    /* API_RSP */ {{I, L}, {BTA_BIS_CON_RSP, C}},
    /* BIP_EVT */ {{BTA_BIS_LS_BI_EVT, L}, {BTA_BIS_CON_BI_EVT, C}},
    /* CON_EVT */ {{I, C}, {I, C}},
    /* CLOSED_EVT */ {{I, L}, {I, L}},
};
#undef I
#undef D
#undef L
#undef C

void bta_bis_sm_execute(tBTA_BI_SR_CB *p_cb, UINT16 event, BT_HDR *p_data) {
  // Idle has no column, so these checks also keep both table indexes in range.
  if (p_cb->state == BTA_BIS_IDLE_ST || p_cb->state > BTA_BIS_CONN_ST ||
      event < BTA_BI_INT_API_DISABLE_EVT || event > BTA_BI_INT_CLOSED_EVT)
    return;
  const UINT8 *cell = bta_bis_st_tbl[event - BTA_BI_INT_API_DISABLE_EVT][p_cb->state - 1];
  // The next state is stored before the action runs, because an action may change it again. A
  // connect event while listening first stores LISTEN, then its action feeds the connected event,
  // which sets CONN; storing afterwards would undo that.
  p_cb->state = cell[1];
  if (cell[0] != BTA_BIS_IGNORE)
    bta_bis_action[cell[0]](p_cb, p_data);
}

/* A file answer of a slot, passed to the protocol layer (instance 0). */
static void bta_bis_fs_answer(tBTA_BI_SR_CB *p_cb, UINT8 ev, BT_HDR *p_msg) {
  tBTA_BIS d;
  memset(&d, 0, sizeof(d));
  switch (ev) {
    case BTA_BI_INT_CI_OPEN_EVT: {
      tBTA_FS_CI_OPEN_EVT *p = (tBTA_FS_CI_OPEN_EVT *)p_msg;
      GOEP_OpenRsp(p->fd, p->status, p->file_size, p_cb->fs_event);
      // The size is kept as the total for the progress reports of later reads; a failed open
      // leaves the old value.
      if (p->status == BTA_FS_CO_OK)
        p_cb->src_size = p->file_size;
      break;
    }
    case BTA_BI_INT_CI_READ_EVT: {
      tBTA_FS_CI_READ_EVT *p = (tBTA_FS_CI_READ_EVT *)p_msg;
      GOEP_ReadRsp(p->fd, p->status, p->num_read, p_cb->fs_event);
      d.prog.obj_size = p_cb->src_size;
      d.prog.bytes = p->num_read;
      bta_bis_report(p_cb, BTA_BIS_PROGRESS_EVT, &d);
      break;
    }
    default: {
      tBTA_FS_CI_WRITE_EVT *p = (tBTA_FS_CI_WRITE_EVT *)p_msg;
      GOEP_WriteRsp(p->fd, p->status, p_cb->fs_event);
      if (p_cb->src_size != 0xFFFFFFFF) {
        d.prog.obj_size = 0xFFFFFFFF;
        d.prog.bytes = p_cb->src_size;
        bta_bis_report(p_cb, BTA_BIS_PROGRESS_EVT, &d);
      }
      break;
    }
  }
}

static void bta_bis_slot_event(tBTA_BI_SR_CB *p_cb, BT_HDR *p_msg) {
  // Removing the module byte and bit 0x10 gives both slots the same numbers: 0x0C17 and 0x0E07
  // both become 7.
  UINT8 ev = (UINT8)((p_msg->event & 0xFF) & ~BTA_BI_SR_EVT_BIT);
  if (ev >= BTA_BI_INT_CI_WRITE_EVT && ev <= BTA_BI_INT_CI_OPEN_EVT)
    bta_bis_fs_answer(p_cb, ev, p_msg);
  else if (ev >= BTA_BI_INT_API_DISABLE_EVT)
    bta_bis_sm_execute(p_cb, ev, p_msg);
}

void bta_bis_int_event(tBTA_BI_SR_CB *p_cb, BT_HDR *p_msg) {
  // The bare bit is event number 0, the enable request. The secondary server has no such request,
  // as bta_bis_start_is starts it by a direct call.
  if ((p_msg->event & 0xFF) == BTA_BI_SR_EVT_BIT)
    return;
  bta_bis_slot_event(p_cb, p_msg);
}

BOOLEAN bta_bis_hdl_event(BT_HDR *p_msg) {
  // Enable bypasses the state machine, which would ignore it while the slot is idle.
  if (p_msg->event == BTA_BIS_API_ENABLE_EVT)
    bta_bis_start_rp(p_msg);
  else
    bta_bis_slot_event(&bta_bis_cb.sr[BTA_BIS_RP_SLOT], p_msg);
  return TRUE;
}

/* ---- answers of the users ---- */

static tBTA_STATUS bta_bis_obj_rsp(UINT8 bi_handle, UINT8 handle, UINT8 bip_op, UINT8 rsp_code,
                                   const char *p_name) {
  tBTA_BIS_API_REQ *p = (tBTA_BIS_API_REQ *)GKI_getbuf(sizeof(tBTA_BIS_API_REQ));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // The zeroed message leaves the name empty when p_name is NULL or too long; the response code is
  // sent regardless.
  memset(p, 0, sizeof(*p));
  // The handle chooses the receiving slot: the responder's gives event 0x0E06, any other value the
  // secondary server's 0x0C16.
  p->hdr.event = handle == BTA_BIS_RP_HANDLE
                     ? (UINT16)((BTA_ID_BIS << 8) | BTA_BI_INT_API_RSP_EVT)
                     : (UINT16)((BTA_ID_BIC << 8) | BTA_BI_SR_EVT_BIT | BTA_BI_INT_API_RSP_EVT);
  p->hdr.layer_specific = bi_handle;
  p->bic_handle = handle;
  p->bip_op = bip_op;
  /* a name cut short would name another file: a name that does not fit sends none */
  if (p_name != NULL && strnlen(p_name, BIP_OBJ_NAME_LEN) < BIP_OBJ_NAME_LEN)
    strcpy((char *)p->param.obj.obj, p_name);
  p->param.obj.rsp = rsp_code;
  bta_sys_sendmsg(p);
  // Success means that the answer was posted. A slot that is not connected when it arrives ignores
  // it.
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BisGetObjRsp(UINT8 bi_handle, UINT8 handle, UINT8 bip_op, UINT8 rsp_code,
                             const char *p_name) {
  return bta_bis_obj_rsp(bi_handle, handle, bip_op, rsp_code, p_name);
}

// Unlike BTA_BisGetObjRsp, this returns no status, so the caller does not learn that no buffer was
// available.
void BTA_BisPartialImageRsp(UINT8 bi_handle, UINT8 handle, UINT8 rsp_code, const char *p_name) {
  bta_bis_obj_rsp(bi_handle, handle, BIP_OP_GET_PARTIAL, rsp_code, p_name);
}
