/* PAN service: enable, roles, open, the PAN layer's callbacks and the state table's actions. */
#include <stddef.h>
#include <string.h>

#include "bta/pan/bta_pan_int.h"
#include "bta/sys/bta_sys_port.h"
#include "stack/btm/btm_api.h"
#include "stack/pan/pan_api.h"

/* ---- the PAN layer's callbacks (stack task) ---- */

/* The block of the PAN layer's link on a handle: never one whose end was already reported. */
static tBTA_PAN_SCB *bta_pan_find_scb(UINT16 handle) {
  for (auto &s : bta_pan_cb.scb)
    if (s.in_use && s.end_seq == 0 && s.handle == handle)
      return &s;
  return NULL;
}

/* A connection's opening and end, and the notice of data from the peer, are never lost: without
 * a buffer they wait in the module's list (bta_pan_settle hands them on, in order), keyed by the
 * block. An event for a handle with no block has nobody to reach. */
static_assert(offsetof(tBTA_PAN_CONN, scb_idx) == offsetof(tBTA_SYS_PORT_MSG, port_handle),
              "kept message layout");
static_assert(sizeof(tBTA_PAN_DATA) <= BTA_SYS_LOCAL_MSG_MAX, "module message size");
/* Each block keeps at most its opening, its end and one notice of each kind that adds something. */
static_assert(4 * BTA_PAN_NUM_CONN <= BTU_PEND_MAX, "kept list size");
void bta_pan_post_scb(tBTA_PAN_SCB *p_scb, UINT16 event) {
  UINT8 kind = BTU_PEND_MARK;
  if (event == BTA_PAN_CONN_OPEN_EVT) {
    kind = BTU_PEND_OPEN;
  } else if (event == BTA_PAN_CONN_CLOSE_EVT) {
    kind = BTU_PEND_END;
    if (++bta_pan_cb.end_seq == 0)
      bta_pan_cb.end_seq = 1;
    p_scb->end_seq = bta_pan_cb.end_seq;
  }
  bta_sys_post_port(&bta_pan_cb.conn_pend, event, p_scb->handle, bta_pan_scb_to_idx(p_scb), kind);
}

static void bta_pan_post_conn(UINT16 event, UINT16 handle) {
  tBTA_PAN_SCB *p_scb = bta_pan_find_scb(handle);
  if (p_scb != NULL)
    bta_pan_post_scb(p_scb, event);
}

/* Gives the application the link's flow toward the peer as it is now; one that does not reach
 * it is owed and given again by the settle run, so that the application does not stay stopped
 * (or sending) for good. */
static void bta_pan_give_rx_flow(tBTA_PAN_SCB *p_scb) {
  p_scb->rx_flow_owed = !bta_pan_co_rx_flow(p_scb->link, p_scb->app_id, p_scb->pan_flow_enable);
  if (p_scb->rx_flow_owed)
    btu_pend_retry();
}

void bta_pan_settle(void) {
  bta_sys_settle_port(&bta_pan_cb.conn_pend, 0);
  /* A link whose end was reported takes no word. */
  for (tBTA_PAN_SCB &scb : bta_pan_cb.scb)
    if (scb.in_use && scb.end_seq == 0 && scb.rx_flow_owed)
      bta_pan_give_rx_flow(&scb);
  /* What the application's call-ins said that no buffer carried: each link's latest flow word,
   * then its ready notices, handed on as the messages they would have been (a link that has
   * ended since reaches nobody). */
  for (tBTA_PAN_SCB &scb : bta_pan_cb.scb) {
    GKI_disable();
    UINT8 flow = scb.flow_owed;
    UINT8 ready = scb.ready_owed;
    UINT32 link = scb.owed_link;
    scb.flow_owed = BTA_PAN_FLOW_OWED_NONE;
    scb.ready_owed = 0;
    GKI_enable();
    union alignas(alignof(max_align_t)) {
      tBTA_PAN_CI_TX_FLOW flow;
      UINT8 room[BTA_SYS_LOCAL_MSG_MAX];
    } msg;
    const struct {
      BOOLEAN due;
      UINT16 event;
    } owed[] = {{flow != BTA_PAN_FLOW_OWED_NONE, BTA_PAN_CI_TX_FLOW_EVT},
                {(ready & BTA_PAN_READY_OWED_TX) != 0, BTA_PAN_CI_TX_READY_EVT},
                {(ready & BTA_PAN_READY_OWED_RX) != 0, BTA_PAN_CI_RX_READY_EVT}};
    for (const auto &o : owed) {
      if (!o.due)
        continue;
      memset(&msg, 0, sizeof(msg));
      msg.flow.hdr.event = o.event;
      bta_sys_link_to_msg(&msg.flow.hdr, link);
      msg.flow.enable = flow == BTA_PAN_FLOW_OWED_ON;
      bta_pan_hdl_event(&msg.flow.hdr);
    }
  }
}

static void bta_pan_conn_state_cback(UINT16 handle, BD_ADDR bd_addr, tPAN_RESULT state,
                                     BOOLEAN is_role_change, UINT8 src_role, UINT8 dst_role) {
  if (is_role_change)
    return;
  if (state != PAN_SUCCESS) {
    bta_pan_post_conn(BTA_PAN_CONN_CLOSE_EVT, handle);
    return;
  }
  tBTA_PAN_SCB *p_scb = bta_pan_find_scb(handle);
  if (p_scb == NULL) {
    p_scb = bta_pan_scb_alloc();
    if (p_scb == NULL) {
      APPL_TRACE_WARNING("Out of scbs");
      PAN_Disconnect(handle);
      return;
    }
    p_scb->link = bta_sys_link_new(handle, &bta_pan_cb.link_serial);
  }
  p_scb->handle = handle;
  p_scb->pan_flow_enable = TRUE;
  p_scb->local_role = src_role;
  p_scb->peer_role = dst_role;
  bdcpy(p_scb->bd_addr, bd_addr);
  GKI_init_q(&p_scb->data_queue);
  p_scb->app_id = src_role == PAN_ROLE_CLIENT      ? bta_pan_cb.app_id[0]
                  : src_role == PAN_ROLE_GN_SERVER ? bta_pan_cb.app_id[1]
                                                   : bta_pan_cb.app_id[2];
  bta_pan_post_conn(BTA_PAN_CONN_OPEN_EVT, handle);
}

static void bta_pan_data_buf_ind_cback(UINT16 handle, BD_ADDR src, BD_ADDR dst, UINT16 protocol,
                                       BT_HDR *p_buf, BOOLEAN ext, BOOLEAN forward) {
  BD_ADDR s, d;
  bdcpy(s, src);
  bdcpy(d, dst);
  BT_HDR *p_new = p_buf;
  if (p_buf->offset < sizeof(tBTA_PAN_DATA_PARAMS)) {
    p_new = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
    if (p_new == NULL) {
      APPL_TRACE_WARNING("Cannot get a PAN GKI buffer");
      GKI_freebuf(p_buf);
      return;
    }
    p_new->offset = sizeof(tBTA_PAN_DATA_PARAMS);
    p_new->len = p_buf->len;
    memcpy((UINT8 *)(p_new + 1) + p_new->offset, (UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
  }
  tBTA_PAN_DATA_PARAMS *p = (tBTA_PAN_DATA_PARAMS *)p_new;
  bdcpy(p->src, s);
  bdcpy(p->dst, d);
  p->protocol = protocol;
  p->ext = ext;
  p->forward = forward;
  tBTA_PAN_SCB *p_scb = bta_pan_find_scb(handle);
  if (p_scb == NULL) {
    GKI_freebuf(p_new);
    return;
  }
  GKI_enqueue(&p_scb->data_queue, p_new);
  bta_pan_post_conn(BTA_PAN_RX_FROM_BNEP_READY_EVT, handle);
}

/* The flow and filter reports of a handle with no link block have nobody to reach. */
static void bta_pan_data_flow_cb(UINT16 handle, tPAN_RESULT result) {
  tBTA_PAN_SCB *p_scb = bta_pan_find_scb(handle);
  if (p_scb == NULL)
    return;
  if (result == PAN_TX_FLOW_ON) {
    p_scb->pan_flow_enable = TRUE;
    bta_pan_post_scb(p_scb, BTA_PAN_BNEP_FLOW_ENABLE_EVT);
    bta_pan_give_rx_flow(p_scb);
  } else if (result == PAN_TX_FLOW_OFF) {
    p_scb->pan_flow_enable = FALSE;
    bta_pan_give_rx_flow(p_scb);
  }
}

static void bta_pan_pfilt_ind_cback(UINT16 handle, BOOLEAN indication, tPAN_RESULT result,
                                    UINT16 num_filters, UINT8 *p_filters) {
  tBTA_PAN_SCB *p_scb = bta_pan_find_scb(handle);
  if (p_scb != NULL)
    bta_pan_co_pfilt_ind(p_scb->link, indication, result != PAN_SUCCESS, num_filters, p_filters);
}

static void bta_pan_mfilt_ind_cback(UINT16 handle, BOOLEAN indication, tPAN_RESULT result,
                                    UINT16 num_mfilters, UINT8 *p_mfilters) {
  tBTA_PAN_SCB *p_scb = bta_pan_find_scb(handle);
  if (p_scb != NULL)
    bta_pan_co_mfilt_ind(p_scb->link, indication, result != PAN_SUCCESS, num_mfilters, p_mfilters);
}

/* ---- module-level handlers ---- */

static void bta_pan_report(tBTA_PAN_EVT event, tBTA_PAN *p_data) {
  if (bta_pan_cb.p_cback)
    bta_pan_cb.p_cback(event, p_data);
}

void bta_pan_enable(tBTA_PAN_DATA *p_data) {
  for (auto &s : bta_pan_cb.scb)
    if (s.in_use)
      bta_pan_scb_dealloc(&s);
  /* A request of the last session still on its way names none of the next session's links. */
  UINT32 link_serial = bta_pan_cb.link_serial;
  memset(&bta_pan_cb, 0, sizeof(bta_pan_cb));
  bta_pan_cb.link_serial = link_serial;
  bta_pan_cb.p_cback = p_data->api_enable.p_cback;
  btu_register_settle(bta_pan_settle);

  /* Registering makes the device discoverable and connectable; the settings in force stay. */
  UINT16 disc_window, disc_interval, conn_window, conn_interval;
  UINT16 disc_mode = BTM_ReadDiscoverability(&disc_window, &disc_interval);
  UINT16 conn_mode = BTM_ReadConnectability(&conn_window, &conn_interval);
  tPAN_REGISTER reg;
  memset(&reg, 0, sizeof(reg));
  reg.pan_conn_state_cb = bta_pan_conn_state_cback;
  reg.pan_data_buf_ind_cb = bta_pan_data_buf_ind_cback;
  reg.pan_pfilt_ind_cb = bta_pan_pfilt_ind_cback;
  reg.pan_mfilt_ind_cb = bta_pan_mfilt_ind_cback;
  reg.pan_tx_data_flow_cb = bta_pan_data_flow_cb;
  PAN_Register(&reg);
  BTM_SetDiscoverability(disc_mode, disc_window, disc_interval);
  BTM_SetConnectability(conn_mode, conn_window, conn_interval);

  bta_pan_cb.flow_mask = bta_pan_co_init(&bta_pan_cb.q_level);
  bta_pan_report(BTA_PAN_ENABLE_EVT, NULL);
}

static const UINT16 bta_pan_uuids[3] = {0x1116, 0x1117, 0x1115}; /* NAP, GN, PANU */
static const tBTA_PAN_ROLE bta_pan_uuid_roles[3] = {BTA_PAN_ROLE_NAP, BTA_PAN_ROLE_GN,
                                                    BTA_PAN_ROLE_PANU};

void bta_pan_set_role(tBTA_PAN_DATA *p_data) {
  tBTA_PAN_API_SET_ROLE *p = &p_data->api_set_role;
  bta_pan_cb.app_id[0] = p->user_app_id;
  bta_pan_cb.app_id[1] = p->gn_app_id;
  bta_pan_cb.app_id[2] = p->nap_app_id;
  UINT8 sec[3] = {p->user_sec_mask, p->gn_sec_mask, p->nap_sec_mask};
  tPAN_RESULT status = PAN_SetRole(p->role, sec, p->user_name, p->gn_name, p->nap_name);
  tBTA_PAN data;
  memset(&data, 0, sizeof(data));
  if (status == PAN_SUCCESS) {
    for (int i = 0; i < 3; i++) {
      if (p->role & bta_pan_uuid_roles[i])
        bta_sys_add_uuid(bta_pan_uuids[i]);
      else
        bta_sys_remove_uuid(bta_pan_uuids[i]);
    }
    data.set_role.role = p->role;
  } else {
    PAN_SetRole(0, NULL, NULL, NULL, NULL);
    for (int i = 0; i < 3; i++)
      bta_sys_remove_uuid(bta_pan_uuids[i]);
    data.set_role.role = 0;
  }
  bta_pan_report(BTA_PAN_SET_ROLE_EVT, &data);
}

void bta_pan_disable(void) {
  PAN_SetRole(0, NULL, NULL, NULL, NULL);
  for (int i = 0; i < 3; i++)
    bta_sys_remove_uuid(bta_pan_uuids[i]);
  for (auto &s : bta_pan_cb.scb) {
    if (!s.in_use)
      continue;
    UINT32 link = s.link;
    UINT8 app_id = s.app_id;
    bta_pan_scb_dealloc(&s);
    bta_pan_co_close(link, app_id);
  }
  PAN_Deregister();
}

void bta_pan_open(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data) {
  tBTA_PAN data;
  memset(&data, 0, sizeof(data));
  tPAN_RESULT status = PAN_Connect(p_data->api_open.bd_addr, p_data->api_open.local_role,
                                   p_data->api_open.peer_role, &p_scb->handle);
  if (status != PAN_SUCCESS) {
    bta_pan_scb_dealloc(p_scb);
    bdcpy(data.open.bd_addr, p_data->api_open.bd_addr);
    data.open.status = BTA_PAN_FAIL;
    bta_pan_report(BTA_PAN_OPEN_EVT, &data);
    return;
  }
  p_scb->link = bta_sys_link_new(p_scb->handle, &bta_pan_cb.link_serial);
  bdcpy(p_scb->bd_addr, p_data->api_open.bd_addr);
  p_scb->local_role = p_data->api_open.local_role;
  p_scb->peer_role = p_data->api_open.peer_role;
  bdcpy(data.opening.bd_addr, p_data->api_open.bd_addr);
  data.opening.handle = p_scb->link;
  bta_pan_report(BTA_PAN_OPENING_EVT, &data);
}

void bta_pan_set_filters(tBTA_PAN_DATA *p_data) {
  UINT32 link = bta_sys_link_of_msg(&p_data->hdr);
  /* A link that is gone, or whose end is on its way, takes no filters (its handle may already
   * carry the next link): the request is answered as failed. */
  tBTA_PAN_SCB *p_scb = bta_pan_scb_by_link(link);
  BOOLEAN gone = p_scb == NULL || p_scb->end_seq != 0;
  if (p_data->hdr.event == BTA_PAN_CI_SET_PFILT_EVT) {
    tBTA_PAN_CI_PFILT *p = &p_data->ci_pfilt;
    if (gone || PAN_SetProtocolFilters(p_scb->handle, p->num, p->start, p->end) != PAN_SUCCESS)
      bta_pan_co_pfilt_ind(link, FALSE, TRUE, 0, NULL);
  } else {
    tBTA_PAN_CI_MFILT *p = &p_data->ci_mfilt;
    if (gone || PAN_SetMulticastFilters(p_scb->handle, p->num, p->start, p->end) != PAN_SUCCESS)
      bta_pan_co_mfilt_ind(link, FALSE, TRUE, 0, NULL);
  }
}

/* ---- actions ---- */

void bta_pan_api_close(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data) {
  /* A link whose end is on its way closes with it; its handle may already carry the next link. */
  if (p_scb->end_seq != 0)
    return;
  PAN_Disconnect(p_scb->handle);
  /* The PAN layer reports nothing for a local disconnection: the block closes by itself (an
   * open still under way ends as failed). */
  bta_pan_post_scb(p_scb, BTA_PAN_CONN_CLOSE_EVT);
}

void bta_pan_conn_open(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data) {
  tBTA_PAN data;
  memset(&data, 0, sizeof(data));
  bdcpy(data.open.bd_addr, p_scb->bd_addr);
  data.open.handle = p_scb->link;
  data.open.local_role = p_scb->local_role;
  data.open.peer_role = p_scb->peer_role;
  if (p_data->hdr.event == BTA_PAN_CONN_OPEN_EVT) {
    data.open.status = BTA_PAN_SUCCESS;
    bta_pan_co_open(p_scb->link, p_scb->app_id, p_scb->local_role, p_scb->peer_role,
                    p_scb->bd_addr);
    p_scb->pan_flow_enable = TRUE;
    p_scb->app_flow_enable = TRUE;
    bta_sys_conn_open(BTA_ID_PAN, p_scb->app_id, p_scb->bd_addr);
  } else {
    bta_pan_scb_dealloc(p_scb);
    data.open.status = BTA_PAN_FAIL;
  }
  bta_pan_report(BTA_PAN_OPEN_EVT, &data);
}

void bta_pan_conn_close(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data) {
  tBTA_PAN data;
  memset(&data, 0, sizeof(data));
  data.close.handle = p_scb->link;
  bta_sys_conn_close(BTA_ID_PAN, p_scb->app_id, p_scb->bd_addr);
  UINT32 link = p_scb->link;
  UINT8 app_id = p_scb->app_id;
  bta_pan_scb_dealloc(p_scb);
  bta_pan_co_close(link, app_id);
  bta_pan_report(BTA_PAN_CLOSE_EVT, &data);
}

/* Keeps at most q_level frames for the application, dropping the oldest. */
static void bta_pan_trim_queue(tBTA_PAN_SCB *p_scb) {
  while (p_scb->data_queue.count > bta_pan_cb.q_level)
    GKI_freebuf(GKI_dequeue(&p_scb->data_queue));
}

void bta_pan_tx_path(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data) {
  if ((bta_pan_cb.flow_mask & BTA_PAN_TX_MASK) == BTA_PAN_TX_PULL) {
    bta_pan_co_tx_path(p_scb->link, p_scb->app_id);
    bta_pan_trim_queue(p_scb);
    return;
  }
  if ((bta_pan_cb.flow_mask & BTA_PAN_TX_MASK) != BTA_PAN_TX_PUSH_BUF)
    return;
  if (p_scb->app_flow_enable) {
    BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_scb->data_queue);
    if (p_buf != NULL) {
      tBTA_PAN_DATA_PARAMS *p = (tBTA_PAN_DATA_PARAMS *)p_buf;
      bta_pan_co_tx_writebuf(p_scb->link, p_scb->app_id, p->src, p->dst, p->protocol, p_buf, p->ext,
                             p->forward);
    }
  }
  /* Held frames stay bounded also while the application takes none. */
  bta_pan_trim_queue(p_scb);
  if (p_scb->app_flow_enable && !GKI_IS_QUEUE_EMPTY(&p_scb->data_queue))
    bta_pan_post_scb(p_scb, BTA_PAN_RX_FROM_BNEP_READY_EVT);
}

void bta_pan_rx_path(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data) {
  if ((bta_pan_cb.flow_mask & BTA_PAN_RX_MASK) == BTA_PAN_RX_PULL && p_scb->pan_flow_enable)
    bta_pan_co_rx_path(p_scb->link, p_scb->app_id);
}

void bta_pan_tx_flow(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data) {
  p_scb->app_flow_enable = p_data->ci_tx_flow.enable;
  /* Frames held while the application was stopped move again. */
  if (p_scb->app_flow_enable && !GKI_IS_QUEUE_EMPTY(&p_scb->data_queue))
    bta_pan_post_scb(p_scb, BTA_PAN_RX_FROM_BNEP_READY_EVT);
}

void bta_pan_write_buf(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data) {
  BT_HDR *p_buf = &p_data->hdr;
  /* A frame for a link that ended would go to the next link on its handle. */
  if ((bta_pan_cb.flow_mask & BTA_PAN_RX_MASK) != BTA_PAN_RX_PUSH_BUF || p_scb->end_seq != 0) {
    GKI_freebuf(p_buf);
    return;
  }
  tBTA_PAN_DATA_PARAMS *p = (tBTA_PAN_DATA_PARAMS *)p_buf;
  BD_ADDR src, dst;
  bdcpy(src, p->src);
  bdcpy(dst, p->dst);
  PAN_WriteBuf(p_scb->handle, dst, src, p->protocol, p_buf, p->ext);
}

void bta_pan_free_buf(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data) {
  GKI_freebuf(&p_data->hdr);
}
