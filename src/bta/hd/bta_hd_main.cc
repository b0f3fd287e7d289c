/* HID device service: the requests, event routing, the three-state table and enable. */
#include <string.h>

#include "bta/hd/bta_hd_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"

// Turns application calls into messages and runs them through a state table. A request fills a
// buffer and posts it; bta_hd_hdl_event() receives it later and hands an enable to bta_hd_enable()
// and the rest to bta_hd_sm_execute(), which looks up the next state and the action. The single
// control block here is shared by them. Until an enable has succeeded the state is idle, and
// events are dropped.
tBTA_HD_CB bta_hd_cb;

/* The system manager's disable hook. */
static void bta_hd_sys_disable(void) {
  BTA_HdDisable();
}

static const tBTA_SYS_REG bta_hd_reg = {bta_hd_hdl_event, bta_hd_sys_disable};

/* ---- requests ---- */

tBTA_STATUS BTA_HdEnable(BD_ADDR bd_addr, tBTA_SEC sec_mask, const char *p_service_name,
                         tBTA_HD_CBACK *p_cback, UINT8 app_id) {
  tBTA_HD_API_ENABLE *p =
      (tBTA_HD_API_ENABLE *)bta_sys_msg_alloc(BTA_HD_API_ENABLE_EVT, 0, sizeof(tBTA_HD_API_ENABLE));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  if (p_service_name != NULL)
    strncpy(p->service_name, p_service_name, sizeof(p->service_name) - 1);
  p->p_cback = p_cback;
  bdcpy(p->bd_addr, bd_addr);
  p->sec_mask = sec_mask;
  p->app_id = app_id;
  return bta_sys_post_enable(BTA_ID_HD, &bta_hd_reg, p);
}

tBTA_STATUS BTA_HdDisable(void) {
  return bta_sys_post_disable(BTA_ID_HD, BTA_HD_API_DISABLE_EVT);
}

tBTA_STATUS BTA_HdOpen(tBTA_SEC sec_mask) {
  tBTA_HD_API_OPEN *p =
      (tBTA_HD_API_OPEN *)bta_sys_msg_alloc(BTA_HD_API_OPEN_EVT, 0, sizeof(tBTA_HD_API_OPEN));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->sec_mask = sec_mask;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_HdClose(void) {
  return bta_sys_post_hdr(BTA_HD_API_CLOSE_EVT, 0);
}

// Allocates the fixed part plus `len` bytes behind it. Only the fixed part is zeroed, so the
// caller must fill the trailing bytes; a request that does not set `release` leaves it FALSE.
static tBTA_HD_API_INPUT *bta_hd_input_msg(UINT8 rid, UINT8 len) {
  tBTA_HD_API_INPUT *p = (tBTA_HD_API_INPUT *)GKI_getbuf((UINT16)(sizeof(*p) + len));
  if (p == NULL)
    return NULL;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_HD_API_INPUT_EVT;
  p->rid = rid;
  p->len = len;
  return p;
}

tBTA_STATUS BTA_HdSendRegularKey(UINT8 modifier, UINT8 key_code, BOOLEAN auto_release) {
  tBTA_HD_API_INPUT *p = bta_hd_input_msg(BTA_HD_REPT_ID_KBD, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->keyCode = key_code;
  p->buttons = modifier;
  p->release = auto_release;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_HdSendSpecialKey(UINT8 key_len, UINT8 *key_seq, BOOLEAN auto_release) {
  // Checked before the allocation, so a refused request has no buffer to give back.
  if (key_len > BTA_HD_KEY_SEQ_MAX)
    return BTA_FAILURE;
  tBTA_HD_API_INPUT *p = bta_hd_input_msg(BTA_HD_REPT_ID_SPEC, key_len);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // With length 0 the pointer is not touched and may be NULL.
  if (key_len)
    memcpy(p + 1, key_seq, key_len);
  p->release = auto_release;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_HdSendMouseReport(BOOLEAN is_left, BOOLEAN is_right, BOOLEAN is_middle,
                                  INT8 delta_x, INT8 delta_y, INT8 delta_wheel) {
  tBTA_HD_API_INPUT *p = bta_hd_input_msg(BTA_HD_REPT_ID_MOUSE, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // Left and middle together give 0x01 | 0x04 = 0x05.
  p->buttons = (UINT8)((is_left ? 0x01 : 0) | (is_right ? 0x02 : 0) | (is_middle ? 0x04 : 0));
  // The cast keeps the two's complement bits: a movement of -1 is carried as 0xFF.
  p->keyCode = (UINT8)delta_x;
  p->keyCode2 = (UINT8)delta_y;
  p->wheel = (UINT8)delta_wheel;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_HdSendCustomerReport(UINT8 data_len, UINT8 *data) {
  if (data_len > BTA_HD_CUST_DATA_MAX)
    return BTA_FAILURE;
  tBTA_HD_API_INPUT *p = bta_hd_input_msg(BTA_HD_REPT_ID_CONSUMER, data_len);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  if (data_len)
    memcpy(p + 1, data, data_len);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

/* ---- state machine ---- */

typedef void (*tBTA_HD_ACTION)(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data);
// Indexed by the enum below; the two must keep the same order.
static const tBTA_HD_ACTION bta_hd_action[] = {
    bta_hd_init_con_act, bta_hd_close_act,  bta_hd_disable_act,
    bta_hd_open_act,     bta_hd_opn_cb_act, bta_hd_input_act,
    bta_hd_discntd_act,  bta_hd_discnt_act, bta_hd_listen_cb_act};
// NONE is 9, one past the last action, so it has to be tested before the table is indexed.
enum { INIT_CON, CLOSE, DISABLE, OPEN, OPN_CB, INPUT, DISCNTD, DISCNT, LISTEN_CB, NONE };

typedef struct {
  UINT8 action;
  UINT8 next;
} tBTA_HD_ST_ENTRY;

/* By event: API_OPEN, API_CLOSE, API_DISABLE, API_INPUT, CBACK, CONNECTED, DISCONNECTED. */
static const tBTA_HD_ST_ENTRY bta_hd_st_listen[BTA_HD_NUM_SM_EVTS] = {
    {INIT_CON, BTA_HD_LISTEN_ST}, {CLOSE, BTA_HD_LISTEN_ST},     {DISABLE, BTA_HD_IDLE_ST},
    {NONE, BTA_HD_LISTEN_ST},     {LISTEN_CB, BTA_HD_LISTEN_ST}, {OPEN, BTA_HD_OPEN_ST},
    {DISCNTD, BTA_HD_LISTEN_ST}};
// Open requests and connect events change nothing here, and a disconnect leads back to listening,
// where the host can connect again.
static const tBTA_HD_ST_ENTRY bta_hd_st_open[BTA_HD_NUM_SM_EVTS] = {
    {NONE, BTA_HD_OPEN_ST},    {CLOSE, BTA_HD_OPEN_ST},  {DISABLE, BTA_HD_IDLE_ST},
    {INPUT, BTA_HD_OPEN_ST},   {OPN_CB, BTA_HD_OPEN_ST}, {NONE, BTA_HD_OPEN_ST},
    {DISCNT, BTA_HD_LISTEN_ST}};

/* A layer event that carries a buffer: released when nobody takes it. */
static void bta_hd_drop(tBTA_HD_DATA *p_data) {
  if (p_data->hdr.event == BTA_HD_CBACK_EVT &&
      (p_data->cback_data.event == HID_DEV_EVT_DATA ||
       p_data->cback_data.event == HID_DEV_EVT_DATC) &&
      p_data->cback_data.copy.buffer != NULL) {
    GKI_freebuf(p_data->cback_data.copy.buffer);
    // Cleared so that a later look at the same message cannot release the buffer twice.
    p_data->cback_data.copy.buffer = NULL;
  }
}

void bta_hd_sm_execute(tBTA_HD_CB *p_cb, UINT16 event, tBTA_HD_DATA *p_data) {
  // The low byte is the table index: 0x1305 gives 5, BTA_HD_CONNECTED_EVT.
  UINT16 idx = (UINT16)(event & 0xFF);
  // The index check also keeps codes above the table from reading past its end.
  if (p_cb->state == BTA_HD_IDLE_ST || idx >= BTA_HD_NUM_SM_EVTS) {
    APPL_TRACE_DEBUG("HD event=0x%x received in IDLE", event);
    if (p_data != NULL)
      bta_hd_drop(p_data);
    return;
  }
  const tBTA_HD_ST_ENTRY &e =
      (p_cb->state == BTA_HD_LISTEN_ST ? bta_hd_st_listen : bta_hd_st_open)[idx];
  // Set before the action runs, so whatever the action calls already sees the new state. A disable
  // action therefore runs with the state at idle.
  p_cb->state = e.next;
  if (e.action != NONE)
    bta_hd_action[e.action](p_cb, p_data);
  else if (p_data != NULL)
    bta_hd_drop(p_data);
}

BOOLEAN bta_hd_hdl_event(BT_HDR *p_msg) {
  if (p_msg->event == BTA_HD_API_ENABLE_EVT)
    bta_hd_enable((tBTA_HD_DATA *)p_msg);
  else
    bta_hd_sm_execute(&bta_hd_cb, p_msg->event, (tBTA_HD_DATA *)p_msg);
  return TRUE;
}

void bta_hd_enable(tBTA_HD_DATA *p_data) {
  tBTA_HD_API_ENABLE *p_en = &p_data->api_enable;
  /* A module enabled again leaves nothing behind of its earlier life. */
  while (bta_hd_cb.out_q.count)
    GKI_freebuf(GKI_dequeue(&bta_hd_cb.out_q));
  // Must precede the memset: wiping a timer entry that is still queued would destroy its list
  // links.
  bta_sys_stop_timer(&bta_hd_cb.timer);
  memset(&bta_hd_cb, 0, sizeof(bta_hd_cb));
  GKI_init_q(&bta_hd_cb.out_q);
  bta_hd_cb.p_cback = p_en->p_cback;
  tBTA_HD d;
  memset(&d, 0, sizeof(d));
  // Failure is the default; only the path where both registration and record succeed changes it.
  d.status = BTA_HD_FAILURE;
  tHID_DEV_REG_INFO reg;
  memset(&reg, 0, sizeof(reg));
  bdcpy(reg.host_addr, p_en->bd_addr);
  tHID_DEV_QOS_INFO qos = p_bta_hd_cfg->qos;
  reg.qos_info = p_bta_hd_cfg->use_qos ? &qos : NULL;
  reg.app_cback = bta_hd_hidd_cback;
  if (HID_DevRegister(&reg) == HID_SUCCESS) {
    HID_DevSetSecurityLevel(BTA_HD_SEC_NAME, p_en->sec_mask);
    tHID_DEV_SDP_INFO info = p_bta_hd_cfg->sdp_info;
    // An empty name keeps the one from the configuration.
    if (p_en->service_name[0] != '\0') {
      // Cuts the name so that the terminator always fits into the record's field.
      size_t n = strnlen(p_en->service_name, sizeof(info.svc_name) - 1);
      memcpy(info.svc_name, p_en->service_name, n);
      info.svc_name[n] = '\0';
    }
    bta_hd_cb.sdp_handle = HID_DevSetSDPRecord(&info);
    if (bta_hd_cb.sdp_handle != 0) {
      d.status = BTA_HD_SUCCESS;
      bta_hd_cb.state = BTA_HD_LISTEN_ST;
      bta_sys_add_uuid(0x1124);
    } else {
      // Without a record the registration is undone, and the state stays idle from the memset.
      HID_DevDeregister();
    }
  }
  // Reported last, when state and record handle are settled, on success and failure alike.
  if (bta_hd_cb.p_cback != NULL)
    bta_hd_cb.p_cback(BTA_HD_ENABLE_EVT, &d);
}
