/* Server HID host module: requests 400 to 416 of the owning client in the server task, the
 * service's events turned into replies and events, and the service callback that copies each
 * event in the stack task before forwarding it. */
#include "server/hh/zivo_sv_hh.h"

#include <stdint.h>
#include <string.h>

#include "bta/dm/bta_dm_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_control.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"
#include "udrv/uipc.h"

tZIVO_SV_HH_CB zivo_sv_hh_cb;

/* A feature report starting with this byte makes the device's link leave its low-power mode
 * for good (sniff and park are no longer allowed). */
#define ZIVO_HH_FORCE_ACTIVE_RPT 0x70
#define ZIVO_HH_LINK_POLICY_SNIFF_PARK 0x0C

/* The forwarded descriptor: the peer information and a copy of the descriptor bytes made in
 * the stack task (the service's copy may change once the callback returns). */
typedef struct {
  tBTA_HH_DEV_DSCP_INFO info;
  UINT8 data[ZIVO_HH_DSCP_MAX];
} tZIVO_SV_HH_DSCP_FWD;

static void zivo_sv_hh_reset_table(void) {
  memset(zivo_sv_hh_cb.device_tab, 0, sizeof(zivo_sv_hh_cb.device_tab));
  for (auto &d : zivo_sv_hh_cb.device_tab) {
    d.handle = ZIVO_HH_INVALID_HANDLE;
    d.app_id = 1;
    d.client_num = ZIVO_CLIENT_NONE;
  }
}

/* Clears what a session kept; the owner record carries on. */
static void zivo_sv_hh_page_modes_end(void);
static void zivo_sv_hh_reset(void) {
  zivo_sv_hh_page_modes_end();
  tZIVO_SV_OWNER owner = zivo_sv_hh_cb.owner;
  memset(&zivo_sv_hh_cb, 0, sizeof(zivo_sv_hh_cb));
  zivo_sv_hh_cb.owner = owner;
  zivo_sv_hh_cb.dscp_handle = ZIVO_HH_INVALID_HANDLE;
  zivo_sv_hh_reset_table();
}

static void zivo_sv_hh_page_modes_init(void);
void zivo_sv_hh_init(void) {
  zivo_sv_hh_page_modes_init();
  zivo_sv_owner_init(&zivo_sv_hh_cb.owner);
  zivo_sv_hh_reset();
}

/* ---- the device table ---- */

tZIVO_SV_HH_DEVICE *zivo_sv_hh_dev_find_by_bdaddr(const BD_ADDR bd_addr) {
  for (auto &d : zivo_sv_hh_cb.device_tab)
    if (d.in_use && bdcmp(d.bd_addr, bd_addr) == 0)
      return &d;
  return NULL;
}

static tZIVO_SV_HH_DEVICE *zivo_sv_hh_dev_find_by_handle(UINT8 handle) {
  for (auto &d : zivo_sv_hh_cb.device_tab)
    if (d.in_use && d.handle == handle)
      return &d;
  return NULL;
}

static tZIVO_SV_HH_DEVICE *zivo_sv_hh_dev_alloc(const BD_ADDR bd_addr) {
  for (auto &d : zivo_sv_hh_cb.device_tab) {
    if (!d.in_use) {
      memset(&d, 0, sizeof(d));
      d.handle = ZIVO_HH_INVALID_HANDLE;
      d.app_id = 1;
      d.client_num = ZIVO_CLIENT_NONE;
      d.in_use = TRUE;
      bdcpy(d.bd_addr, bd_addr);
      return &d;
    }
  }
  return NULL;
}

static void zivo_sv_hh_dev_free(tZIVO_SV_HH_DEVICE *p_dev) {
  memset(p_dev, 0, sizeof(*p_dev));
  p_dev->handle = ZIVO_HH_INVALID_HANDLE;
  p_dev->app_id = 1;
  p_dev->client_num = ZIVO_CLIENT_NONE;
}

/* Frees an entry that nothing holds any more: a device not added nor connected, for which no
 * add or open is still to be reported (that outcome names the entry). */
static void zivo_sv_hh_dev_release(tZIVO_SV_HH_DEVICE *p_dev) {
  if (p_dev->added || p_dev->connected || p_dev->adds_pending > 0 ||
      (zivo_sv_hh_cb.open_pending && bdcmp(zivo_sv_hh_cb.open_bd_addr, p_dev->bd_addr) == 0))
    return;
  zivo_sv_hh_dev_free(p_dev);
}

/* ---- sending ---- */

static tZIVO_MSG_ID zivo_sv_hh_reply_id(tZIVO_MSG_ID id) {
  return (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY);
}

static void zivo_sv_hh_reply_status(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS st) {
  zivo_sv_send_control_status_to_client(client, zivo_sv_hh_reply_id(id), st);
}

/* The status of a request handed to the service: success once it was posted. */
static tZIVO_STATUS zivo_sv_hh_posted(tBTA_STATUS posted) {
  return posted == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_HH_NO_RESOURCES;
}

static void zivo_sv_hh_send_evt(tZIVO_MSG_ID id, void *p_data, UINT16 len) {
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_hh_cb.owner);
  if (conn == ZIVO_CONN_ID_NONE)
    return;
  zivo_sv_send_control_data_to_conn(conn, (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p_data, len);
}

static void zivo_sv_hh_send_late_reply(tZIVO_MSG_ID id, void *p_data, UINT16 len) {
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_hh_cb.owner);
  if (conn == ZIVO_CONN_ID_NONE)
    return;
  zivo_sv_send_control_data_to_conn(conn, zivo_sv_hh_reply_id(id), p_data, len);
}

/* {status, handle, pad}: the CLOSE, SET_* and VC_UNPLUG events and the add reply. */
static void zivo_sv_hh_send_status_handle(tZIVO_MSG_ID id, BOOLEAN is_reply, UINT16 status,
                                          UINT8 handle) {
  UINT8 msg[4] = {(UINT8)status, (UINT8)(status >> 8), handle, 0};
  if (is_reply)
    zivo_sv_hh_send_late_reply(id, msg, sizeof(msg));
  else
    zivo_sv_hh_send_evt(id, msg, sizeof(msg));
}

static UINT16 zivo_sv_hh_conv_status(tBTA_HH_STATUS status) {
  return status == BTA_HH_OK ? ZIVO_SUCCESS : (UINT16)(ZIVO_HH_STATUS_BASE + status);
}

static BOOLEAN zivo_sv_hh_is_owner(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id) {
  if (zivo_sv_owner_is(&zivo_sv_hh_cb.owner, client))
    return TRUE;
  if (id == ZIVO_HH_MSGID_ADD_DEV_CMD) {
    UINT8 msg[4] = {(UINT8)ZIVO_HH_BAD_CLIENT, (UINT8)(ZIVO_HH_BAD_CLIENT >> 8), 0, 0};
    zivo_sv_send_control_data_to_client(client, zivo_sv_hh_reply_id(id), msg, sizeof(msg));
  } else {
    zivo_sv_hh_reply_status(client, id, ZIVO_HH_BAD_CLIENT);
  }
  return FALSE;
}

BT_HDR *zivo_sv_hh_report_buf(const UINT8 *p_data, UINT16 len, UINT8 rpt_type) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + ZIVO_HH_BUF_OFFSET + len));
  if (p_buf == NULL)
    return NULL;
  p_buf->event = 0;
  p_buf->offset = ZIVO_HH_BUF_OFFSET;
  p_buf->len = len;
  p_buf->layer_specific = rpt_type;
  if (len && p_data != NULL)
    memcpy((UINT8 *)(p_buf + 1) + ZIVO_HH_BUF_OFFSET, p_data, len);
  return p_buf;
}

/* ---- requests ---- */

static void zivo_sv_hh_enable_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_HH_MSGID_ENABLE_CMD, len, 1))
    return;
  UINT16 status = ZIVO_SUCCESS;
  if (!zivo_sv_dm_is_bluetooth_enable())
    status = ZIVO_HH_BT_NOT_ENABLED;
  else if (zivo_sv_owner_taken(&zivo_sv_hh_cb.owner))
    status = ZIVO_HH_ALREADY_ENABLED;
  else if (zivo_sv_hd_is_taken())
    status = ZIVO_HH_HID_DEVICE_ENABLED;
  else if (BTA_HhEnable(p[0], zivo_sv_hh_cback) != BTA_SUCCESS)
    status = ZIVO_HH_NO_RESOURCES; /* an enable no buffer carried takes nothing */
  if (status != ZIVO_SUCCESS) {
    if (status == ZIVO_HH_HID_DEVICE_ENABLED)
      APPL_TRACE_ERROR("zivo_sv_hh_enable_hdlr: the HID device holds the HID channels");
    UINT8 msg[4] = {(UINT8)status, (UINT8)(status >> 8), 0xFF, 0};
    zivo_sv_send_control_data_to_client(client, zivo_sv_hh_reply_id(ZIVO_HH_MSGID_ENABLE_CMD), msg,
                                        sizeof(msg));
    return;
  }
  /* Answered when the service reports it is enabled. */
  zivo_sv_owner_take(&zivo_sv_hh_cb.owner, client, TRUE);
  zivo_sv_hh_cb.sec_mask = p[0];
}

BOOLEAN zivo_sv_hh_is_taken(void) {
  return zivo_sv_owner_taken(&zivo_sv_hh_cb.owner);
}

static void zivo_sv_hh_disable_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_hh_cb.hh_enable) {
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_DISABLE_CMD, ZIVO_HH_NOT_ENABLED);
    return;
  }
  if (!zivo_sv_hh_is_owner(client, ZIVO_HH_MSGID_DISABLE_CMD))
    return;
  /* Answered, and the session ended, by the service's DISABLE event. */
  if (zivo_sv_hh_cb.hh_disable_pending)
    return;
  /* A disable no buffer carried leaves the session held. */
  if (BTA_HhDisable() != BTA_SUCCESS) {
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_DISABLE_CMD, ZIVO_HH_NO_RESOURCES);
    return;
  }
  zivo_sv_hh_cb.hh_disable_pending = TRUE;
  zivo_sv_owner_release(&zivo_sv_hh_cb.owner, TRUE);
}

/* The page modes the module's opens set, by device: they are the device manager's and outlive
 * the open, its device entry and the session, until the mode is set back. */
#define ZIVO_SV_HH_PAGE_MODE_FREE 0
#define ZIVO_SV_HH_PAGE_MODE_SET 1  /* an open asked it; undone by that device's open outcome */
#define ZIVO_SV_HH_PAGE_MODE_UNDO 2 /* the undo waits for a buffer */
typedef struct {
  UINT8 state;
  BD_ADDR bd_addr;
} tZIVO_SV_HH_PAGE_MODE;
static tZIVO_SV_HH_PAGE_MODE zivo_sv_hh_page_modes[ZIVO_SV_HH_PAGE_MODES];

static tZIVO_SV_HH_PAGE_MODE *zivo_sv_hh_page_mode_find(const BD_ADDR bd_addr) {
  for (auto &m : zivo_sv_hh_page_modes)
    if (m.state != ZIVO_SV_HH_PAGE_MODE_FREE && bdcmp(m.bd_addr, bd_addr) == 0)
      return &m;
  return NULL;
}

/* The undo of the page mode an open set; TRUE when nothing is left to post. Kept while it finds
 * no buffer: the device would be paged in that mode for good. */
static BOOLEAN zivo_sv_hh_post_page_mode_undo(void *p_ctx) {
  tZIVO_SV_HH_PAGE_MODE *p = (tZIVO_SV_HH_PAGE_MODE *)p_ctx;
  if (p->state != ZIVO_SV_HH_PAGE_MODE_UNDO)
    return TRUE;
  if (BTA_DmSetRemoteTBFCMode(p->bd_addr, 0) != BTA_SUCCESS)
    return FALSE;
  p->state = ZIVO_SV_HH_PAGE_MODE_FREE;
  return TRUE;
}

/* The open that set the device's page mode was refused or has ended: the mode is set back. */
static void zivo_sv_hh_page_mode_undo(tZIVO_SV_HH_PAGE_MODE *p) {
  p->state = ZIVO_SV_HH_PAGE_MODE_UNDO;
  zivo_sv_post_or_keep(zivo_sv_hh_post_page_mode_undo, p);
}

static void zivo_sv_hh_page_modes_init(void) {
  for (auto &m : zivo_sv_hh_page_modes) {
    zivo_sv_post_drop(zivo_sv_hh_post_page_mode_undo, &m);
    memset(&m, 0, sizeof(m));
  }
}

/* The session ends: the page modes of the opens still pending are set back. */
static void zivo_sv_hh_page_modes_end(void) {
  for (auto &m : zivo_sv_hh_page_modes)
    if (m.state == ZIVO_SV_HH_PAGE_MODE_SET)
      zivo_sv_hh_page_mode_undo(&m);
}

/* Sets the device's page mode for its open: TRUE when posted. An undo still kept for the device
 * goes first, so that the device manager has them in the order they were made. */
static BOOLEAN zivo_sv_hh_page_mode_set(const BD_ADDR bd_addr, BOOLEAN page_mode) {
  tZIVO_SV_HH_PAGE_MODE *p = zivo_sv_hh_page_mode_find(bd_addr);
  if (p != NULL && !zivo_sv_hh_post_page_mode_undo(p))
    return FALSE;
  if (p == NULL && page_mode) {
    for (auto &m : zivo_sv_hh_page_modes)
      if (m.state == ZIVO_SV_HH_PAGE_MODE_FREE) {
        p = &m;
        break;
      }
    if (p == NULL)
      return FALSE; /* more undos owed than devices: refused as when no buffer */
  }
  if (BTA_DmSetRemoteTBFCMode((UINT8 *)bd_addr, page_mode ? 1 : 0) != BTA_SUCCESS)
    return FALSE;
  if (p != NULL) {
    p->state = page_mode ? ZIVO_SV_HH_PAGE_MODE_SET : ZIVO_SV_HH_PAGE_MODE_FREE;
    bdcpy(p->bd_addr, bd_addr);
  }
  return TRUE;
}

/* The device's open was refused or has its outcome: the page mode it set is set back. */
static void zivo_sv_hh_page_mode_done(const BD_ADDR bd_addr) {
  tZIVO_SV_HH_PAGE_MODE *p = zivo_sv_hh_page_mode_find(bd_addr);
  if (p != NULL && p->state == ZIVO_SV_HH_PAGE_MODE_SET)
    zivo_sv_hh_page_mode_undo(p);
}

static void zivo_sv_hh_open_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_HH_MSGID_OPEN_CMD, len, 9))
    return;
  BD_ADDR bd_addr;
  bdcpy(bd_addr, p);
  tBTA_HH_PROTO_MODE mode = p[6];
  tBTA_SEC sec_mask = p[7];
  UINT8 qlmr_mask = p[8];
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(bd_addr);
  if (p_dev != NULL && p_dev->connected) {
    APPL_TRACE_ERROR("HID Device is aready connected");
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_OPEN_CMD, ZIVO_HH_ALREADY_CONNECTED);
    return;
  }
  BOOLEAN known = p_dev != NULL;
  if (p_dev == NULL && (p_dev = zivo_sv_hh_dev_alloc(bd_addr)) == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_add_dev_hdlr: memory full");
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_OPEN_CMD, ZIVO_HH_NO_RESOURCES);
    return;
  }
  /* The page mode goes before the open, which pages in it; an undo still kept for the device
   * goes before both. When either finds no buffer the open is refused, and what it set is
   * undone after it: the module's requests reach the device manager in the order it made them. */
  BOOLEAN page_mode = (qlmr_mask & 0x01) != 0;
  APPL_TRACE_DEBUG("zivo_sv_hh_open_hdlr: %s TBFC Page mode", page_mode ? "Enable" : "Disable");
  UINT16 status = ZIVO_HH_NO_RESOURCES;
  if (zivo_sv_hh_page_mode_set(bd_addr, page_mode)) {
    status = zivo_sv_hh_posted(BTA_HhOpen(bd_addr, mode, sec_mask));
    if (status != ZIVO_SUCCESS)
      zivo_sv_hh_page_mode_done(bd_addr);
  }
  if (status == ZIVO_SUCCESS) {
    zivo_sv_hh_cb.open_pending = TRUE;
    bdcpy(zivo_sv_hh_cb.open_bd_addr, bd_addr);
    zivo_sv_hh_cb.open_mode = mode;
  } else if (!known) {
    zivo_sv_hh_dev_free(p_dev); /* an open no buffer carried keeps no entry */
  }
  zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_OPEN_CMD, status);
}

static void zivo_sv_hh_close_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_HH_MSGID_CLOSE_CMD, len, 1))
    return;
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_handle(p[0]);
  UINT16 status = ZIVO_SUCCESS;
  if (p_dev == NULL) {
    status = ZIVO_HH_BAD_PARAM;
  } else if (!p_dev->connected) {
    APPL_TRACE_ERROR("zivo_sv_hh_close_hdlr: UCD connection cannot be closed");
    APPL_TRACE_ERROR("zivo_sv_hh_close_hdlr: ZIVO_HhRemoveDev must be used instead");
    status = ZIVO_HH_NOT_CONNECTED;
  } else {
    status = zivo_sv_hh_posted(BTA_HhClose(p_dev->handle));
  }
  zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_CLOSE_CMD, status);
}

/* A set report, from 405 or the generic SET. */
static tZIVO_STATUS zivo_sv_hh_set_report(UINT8 handle, UINT8 rpt_type, const UINT8 *p_data,
                                          UINT16 len) {
  if (len > ZIVO_HH_REPORT_MAX)
    return ZIVO_HH_BAD_PARAM;
  BT_HDR *p_buf = zivo_sv_hh_report_buf(p_data, len, rpt_type);
  if (p_buf == NULL)
    return ZIVO_HH_NO_RESOURCES;
  return zivo_sv_hh_posted(BTA_HhSetReport(handle, rpt_type, p_buf));
}

/* The stack-task half of the forced active mode. */
static void zivo_sv_hh_force_active_cback(void *p_param) {
  BT_HDR *p_buf = (BT_HDR *)p_param;
  tBTM_PM_PWR_MD md;
  memset(&md, 0, sizeof(md));
  md.mode = BTM_PM_MD_ACTIVE;
  BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, (UINT8 *)(p_buf + 1), &md);
  GKI_freebuf(p_buf);
}

static void zivo_sv_hh_force_active(UINT8 handle) {
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_handle(handle);
  if (p_dev == NULL)
    return;
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + BD_ADDR_LEN);
  if (p_buf != NULL) {
    bdcpy((UINT8 *)(p_buf + 1), p_dev->bd_addr);
    if (!bta_dmexecutecallback(zivo_sv_hh_force_active_cback, p_buf))
      GKI_freebuf(p_buf);
  }
  BTA_DmLinkPolicy(p_dev->bd_addr, ZIVO_HH_LINK_POLICY_SNIFF_PARK, FALSE);
}

static void zivo_sv_hh_send_data_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_HH_MSGID_SEND_DATA_CMD, len, 4))
    return;
  UINT16 dlen = (UINT16)(p[2] | (p[3] << 8));
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_handle(p[0]);
  if (p_dev == NULL || p[1] > BTA_HH_RPTT_FEATURE || dlen > ZIVO_HH_DATA_MAX || 4 + dlen > len) {
    APPL_TRACE_ERROR("zivo_sv_hh_send_data_hdlr: bad param");
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_SEND_DATA_CMD, ZIVO_HH_BAD_PARAM);
    return;
  }
  BT_HDR *p_buf = zivo_sv_hh_report_buf(p + 4, dlen, p[1]);
  if (p_buf == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_send_data_hdlr: no buffer");
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_SEND_DATA_CMD, ZIVO_HH_NO_RESOURCES);
    return;
  }
  zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_SEND_DATA_CMD,
                          zivo_sv_hh_posted(BTA_HhSendData(p_dev->handle, p_dev->bd_addr, p_buf)));
}

static void zivo_sv_hh_add_dev_reply(UINT16 status, UINT8 handle, tZIVO_CLIENT_NB client) {
  UINT8 msg[4] = {(UINT8)status, (UINT8)(status >> 8), handle, 0};
  zivo_sv_send_control_data_to_client(client, zivo_sv_hh_reply_id(ZIVO_HH_MSGID_ADD_DEV_CMD), msg,
                                      sizeof(msg));
}

static void zivo_sv_hh_add_dev_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_HH_MSGID_ADD_DEV_CMD, len, sizeof(tZIVO_HH_ADD_DEV)))
    return;
  tZIVO_HH_ADD_DEV req;
  memcpy(&req, p, sizeof(req));
  if (req.enable_mip) {
    APPL_TRACE_ERROR("zivo_sv_hh_add_dev_hdlr: MIP not compiled");
    zivo_sv_hh_add_dev_reply(ZIVO_HH_MIP_NOT_COMPILED, 0, client);
    return;
  }
  if (req.feature_mask & 0x02) {
    zivo_sv_hh_add_dev_reply(ZIVO_HH_FEATURE_NOT_SUPPORTED, 0, client);
    return;
  }
  if (req.dscp_data.length > ZIVO_HH_DSCP_MAX) {
    zivo_sv_hh_add_dev_reply(ZIVO_HH_BAD_PARAM, 0, client);
    return;
  }
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(req.bd_addr);
  BOOLEAN known = p_dev != NULL;
  if (p_dev == NULL && (p_dev = zivo_sv_hh_dev_alloc(req.bd_addr)) == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_add_dev_hdlr: memory full");
    zivo_sv_hh_add_dev_reply(ZIVO_HH_NO_RESOURCES, 0, client);
    return;
  }
  /* What an add no buffer carried changed is put back. */
  UINT8 old_feature_mask = p_dev->feature_mask, old_app_id = p_dev->app_id;
  p_dev->feature_mask = req.feature_mask;
  if (p_dev->added) {
    zivo_sv_hh_add_dev_reply(ZIVO_SUCCESS, p_dev->handle, client);
    return;
  }
  tBTA_HH_DEV_DSCP_INFO dscp;
  memset(&dscp, 0, sizeof(dscp));
  dscp.vendor_id = req.peerinfo.vendor_id;
  dscp.product_id = req.peerinfo.product_id;
  dscp.version = req.peerinfo.version;
  dscp.ssr_max_latency = req.peerinfo.ssr_max_latency;
  dscp.ssr_min_tout = req.peerinfo.ssr_min_tout;
  dscp.sup_tout = req.peerinfo.supervision_tout;
  dscp.descriptor.dl_len = req.dscp_data.length;
  dscp.descriptor.dsc_list = req.dscp_data.data;
  UINT8 app_id;
  if (req.no_peer_info) {
    app_id = 0;
    p_dev->app_id = 0;
  } else if (req.app_id != 0) {
    app_id = req.app_id;
    p_dev->app_id = req.app_id;
  } else {
    app_id = p_dev->app_id;
  }
  if (BTA_HhAddDev(req.bd_addr, req.attr_mask, req.sub_class, app_id, dscp) == BTA_SUCCESS) {
    p_dev->adds_pending++;
    return; /* answered when the service reports the device added */
  }
  if (!known) {
    zivo_sv_hh_dev_free(p_dev);
  } else {
    p_dev->feature_mask = old_feature_mask;
    p_dev->app_id = old_app_id;
  }
  zivo_sv_hh_add_dev_reply(ZIVO_HH_NO_RESOURCES, 0, client);
}

static void zivo_sv_hh_remove_dev_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_HH_MSGID_REMOVE_DEV_CMD, len, 7))
    return;
  if (p[6]) {
    APPL_TRACE_ERROR("zivo_sv_hh_remove_dev_hdlr: MIP not compiled");
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_REMOVE_DEV_CMD, ZIVO_HH_MIP_NOT_COMPILED);
    return;
  }
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(p);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_remove_dev_hdlr: dev not found");
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_REMOVE_DEV_CMD, ZIVO_HH_DEV_NOT_FOUND);
    return;
  }
  /* Answered when the service reports the device removed. */
  if (BTA_HhRemoveDev(p_dev->handle) != BTA_SUCCESS)
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_REMOVE_DEV_CMD, ZIVO_HH_NO_RESOURCES);
}

static tZIVO_STATUS zivo_sv_hh_dscp_req(UINT8 handle) {
  if (zivo_sv_hh_cb.dscp_handle != ZIVO_HH_INVALID_HANDLE) {
    APPL_TRACE_ERROR("zivo_sv_hh_get_dscpinfo_hdlr: busy with %d", zivo_sv_hh_cb.dscp_handle);
    return ZIVO_HH_DSCP_BUSY;
  }
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_handle(handle);
  if (p_dev == NULL)
    return ZIVO_HH_BAD_PARAM;
  /* The service answers only for a connected device: for any other the request would stay
   * outstanding and keep every later one out. */
  if (!p_dev->connected) {
    APPL_TRACE_ERROR("zivo_sv_hh_get_dscpinfo_hdlr: device %d not connected", handle);
    return ZIVO_HH_NOT_CONNECTED;
  }
  /* A request no buffer carried is not outstanding. */
  if (BTA_HhGetDscpInfo(handle) != BTA_SUCCESS)
    return ZIVO_HH_NO_RESOURCES;
  zivo_sv_hh_cb.dscp_handle = handle;
  return ZIVO_SUCCESS;
}

/* The device of the outstanding descriptor request is no longer connected: the service, which
 * answers such requests in order before it reports the change, will not answer it any more.
 * The owner gets the event with status 405 and later requests are served. */
static void zivo_sv_hh_dscp_gone(UINT8 handle) {
  if (zivo_sv_hh_cb.dscp_handle != handle || handle == ZIVO_HH_INVALID_HANDLE)
    return;
  tZIVO_HH_DSCPINFO_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.status = ZIVO_HH_NOT_CONNECTED;
  msg.handle = handle;
  zivo_sv_hh_cb.dscp_handle = ZIVO_HH_INVALID_HANDLE;
  zivo_sv_hh_send_evt(ZIVO_HH_MSGID_GET_DSCPINFO_EVT, &msg, sizeof(msg));
}

static void zivo_sv_hh_get_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_HH_MSGID_GET_CMD, len, 2))
    return;
  UINT8 req = p[0], handle = p[1];
  if (zivo_sv_hh_dev_find_by_handle(handle) == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_get_hdlr: bad handle");
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_GET_CMD, ZIVO_HH_BAD_PARAM);
    return;
  }
  tZIVO_STATUS status = ZIVO_SUCCESS;
  switch (req) {
    case ZIVO_HH_GET_PROTO_REQ:
      status = zivo_sv_hh_posted(BTA_HhGetProtoMode(handle));
      break;
    case ZIVO_HH_GET_IDLE_REQ:
      status = zivo_sv_hh_posted(BTA_HhGetIdle(handle));
      break;
    case ZIVO_HH_GET_REPORT_REQ:
    case ZIVO_HH_GET_REPORT_NOSIZE_REQ:
      if (len < 4) {
        status = ZIVO_HH_BAD_PARAM;
        break;
      }
      status = zivo_sv_hh_posted(BTA_HhGetReport(
          handle, p[2], p[3], req == ZIVO_HH_GET_REPORT_REQ ? ZIVO_HH_REPORT_MAX : 0));
      break;
    case ZIVO_HH_GET_DSCP_REQ:
      if (zivo_sv_hh_cb.dscp_handle != ZIVO_HH_INVALID_HANDLE) {
        APPL_TRACE_ERROR("zivo_sv_hh_get_hdlr: DHCP busy with %d", zivo_sv_hh_cb.dscp_handle);
        status = ZIVO_HH_DSCP_BUSY;
      } else {
        status = zivo_sv_hh_dscp_req(handle);
      }
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_hh_get_hdlr: req=%d unsupported", req);
      status = ZIVO_HH_BAD_PARAM;
      break;
  }
  zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_GET_CMD, status);
}

typedef struct {
  BD_ADDR bd_addr;
  UINT8 priority;
  UINT8 direction;
} tZIVO_SV_HH_PRIO;

static void zivo_sv_hh_set_prio_ext_ex_cback(void *p_param) {
  BT_HDR *p_buf = (BT_HDR *)p_param;
  tZIVO_SV_HH_PRIO *p = (tZIVO_SV_HH_PRIO *)(p_buf + 1);
  if (L2CA_SetAclPriorityExt(p->bd_addr, p->priority, p->direction))
    APPL_TRACE_DEBUG("Set ACL Priority Ext request success");
  else
    APPL_TRACE_ERROR("Set ACL Priority Ext request failed");
  GKI_freebuf(p_buf);
}

static void zivo_sv_hh_set_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_HH_MSGID_SET_CMD, len, 2))
    return;
  UINT8 req = p[0], handle = p[1];
  if (zivo_sv_hh_dev_find_by_handle(handle) == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_set_hdlr: h=%d unknown", handle);
    zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_SET_CMD, ZIVO_HH_BAD_PARAM);
    return;
  }
  tZIVO_STATUS status = ZIVO_SUCCESS;
  switch (req) {
    case ZIVO_HH_SET_PROTO_REQ:
      if (len < 3) {
        status = ZIVO_HH_BAD_PARAM;
        break;
      }
      status = zivo_sv_hh_posted(BTA_HhSetProtoMode(handle, p[2]));
      break;
    case ZIVO_HH_SET_IDLE_REQ:
      if (len < 4) {
        status = ZIVO_HH_BAD_PARAM;
        break;
      }
      status = zivo_sv_hh_posted(BTA_HhSetIdle(handle, (UINT16)(p[2] | (p[3] << 8))));
      break;
    case ZIVO_HH_SET_REPORT_REQ: {
      if (len < 6) {
        status = ZIVO_HH_BAD_PARAM;
        break;
      }
      UINT16 dlen = (UINT16)(p[4] | (p[5] << 8));
      if (6 + dlen > len) {
        status = ZIVO_HH_BAD_PARAM;
        break;
      }
      status = zivo_sv_hh_set_report(handle, p[2], p + 6, dlen);
      /* The link is forced active for such a report once it is posted: a refused one leaves
       * the link's policy as it was. */
      if (status == ZIVO_SUCCESS && p[2] == BTA_HH_RPTT_FEATURE && dlen >= 1 &&
          p[6] == ZIVO_HH_FORCE_ACTIVE_RPT)
        zivo_sv_hh_force_active(handle);
      break;
    }
    case ZIVO_HH_SET_PRIO_EXT_REQ: {
      if (len < 10) {
        status = ZIVO_HH_BAD_PARAM;
        break;
      }
      BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + sizeof(tZIVO_SV_HH_PRIO));
      if (p_buf == NULL) {
        APPL_TRACE_ERROR("zivo_sv_hh_set_hdlr ZIVO_HH_SET_PRIO_EXT_REQ no buffer");
        status = ZIVO_HH_NO_RESOURCES;
        break;
      }
      tZIVO_SV_HH_PRIO *p_prio = (tZIVO_SV_HH_PRIO *)(p_buf + 1);
      bdcpy(p_prio->bd_addr, p + 2);
      p_prio->priority = p[8];
      p_prio->direction = p[9];
      if (!bta_dmexecutecallback(zivo_sv_hh_set_prio_ext_ex_cback, p_buf)) {
        GKI_freebuf(p_buf);
        status = ZIVO_HH_NO_RESOURCES;
      }
      break;
    }
    default:
      APPL_TRACE_ERROR("zivo_sv_hh_set_hdlr: req=%d unsupported", req);
      status = ZIVO_HH_BAD_PARAM;
      break;
  }
  zivo_sv_hh_reply_status(client, ZIVO_HH_MSGID_SET_CMD, status);
}

void zivo_sv_hh_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p, UINT16 len) {
  APPL_TRACE_DEBUG("zivo_sv_hh_hdlr: msg=%d", id);
  if (id < ZIVO_HH_MSGID_ENABLE_CMD || id > ZIVO_HH_MSGID_SET_CMD) {
    APPL_TRACE_ERROR("zivo_sv_hh_hdlr: msg=%d unsupported", id);
    return;
  }
  if (id == ZIVO_HH_MSGID_ENABLE_CMD) {
    zivo_sv_hh_enable_hdlr(client, p, len);
    return;
  }
  if (id == ZIVO_HH_MSGID_DISABLE_CMD) {
    zivo_sv_hh_disable_hdlr(client, p, len);
    return;
  }
  if (!zivo_sv_hh_is_owner(client, id))
    return;
  switch (id) {
    case ZIVO_HH_MSGID_OPEN_CMD:
      zivo_sv_hh_open_hdlr(client, p, len);
      break;
    case ZIVO_HH_MSGID_CLOSE_CMD:
      zivo_sv_hh_close_hdlr(client, p, len);
      break;
    case ZIVO_HH_MSGID_GET_REPORT_CMD:
      if (zivo_sv_check_req_length(client, id, len, 3))
        zivo_sv_hh_reply_status(
            client, id, zivo_sv_hh_posted(BTA_HhGetReport(p[0], p[1], p[2], ZIVO_HH_REPORT_MAX)));
      break;
    case ZIVO_HH_MSGID_SET_REPORT_CMD:
      if (zivo_sv_check_req_length(client, id, len, 4)) {
        UINT16 dlen = (UINT16)(p[2] | (p[3] << 8));
        tZIVO_STATUS st =
            4 + dlen > len ? ZIVO_HH_BAD_PARAM : zivo_sv_hh_set_report(p[0], p[1], p + 4, dlen);
        zivo_sv_hh_reply_status(client, id, st);
      }
      break;
    case ZIVO_HH_MSGID_GET_PROTO_CMD:
      if (zivo_sv_check_req_length(client, id, len, 1))
        zivo_sv_hh_reply_status(client, id, zivo_sv_hh_posted(BTA_HhGetProtoMode(p[0])));
      break;
    case ZIVO_HH_MSGID_SET_PROTO_CMD:
      if (zivo_sv_check_req_length(client, id, len, 2))
        zivo_sv_hh_reply_status(client, id, zivo_sv_hh_posted(BTA_HhSetProtoMode(p[0], p[1])));
      break;
    case ZIVO_HH_MSGID_GET_IDLE_CMD:
      if (zivo_sv_check_req_length(client, id, len, 1))
        zivo_sv_hh_reply_status(client, id, zivo_sv_hh_posted(BTA_HhGetIdle(p[0])));
      break;
    case ZIVO_HH_MSGID_SET_IDLE_CMD:
      if (zivo_sv_check_req_length(client, id, len, 4))
        zivo_sv_hh_reply_status(
            client, id, zivo_sv_hh_posted(BTA_HhSetIdle(p[0], (UINT16)(p[2] | (p[3] << 8)))));
      break;
    case ZIVO_HH_MSGID_SEND_CTRL_CMD:
      if (zivo_sv_check_req_length(client, id, len, 2))
        zivo_sv_hh_reply_status(client, id, zivo_sv_hh_posted(BTA_HhSendCtrl(p[0], p[1])));
      break;
    case ZIVO_HH_MSGID_SEND_DATA_CMD:
      zivo_sv_hh_send_data_hdlr(client, p, len);
      break;
    case ZIVO_HH_MSGID_ADD_DEV_CMD:
      zivo_sv_hh_add_dev_hdlr(client, p, len);
      break;
    case ZIVO_HH_MSGID_REMOVE_DEV_CMD:
      zivo_sv_hh_remove_dev_hdlr(client, p, len);
      break;
    case ZIVO_HH_MSGID_GET_DSCPINFO_CMD:
      if (zivo_sv_check_req_length(client, id, len, 1))
        zivo_sv_hh_reply_status(client, id, zivo_sv_hh_dscp_req(p[0]));
      break;
    case ZIVO_HH_MSGID_GET_CMD:
      zivo_sv_hh_get_hdlr(client, p, len);
      break;
    case ZIVO_HH_MSGID_SET_CMD:
      zivo_sv_hh_set_hdlr(client, p, len);
      break;
    default:
      break;
  }
}

void zivo_sv_hh_client_disconnected(tZIVO_CLIENT_NB client) {
  APPL_TRACE_DEBUG("zivo_sv_hh_client_disconnected: c=%d", client);
  if (client == ZIVO_CLIENT_NONE || client != zivo_sv_hh_cb.owner.client_num)
    return;
  UIPC_Close(UIPC_CH_ID_HH);
  /* The session ends with the service's DISABLE event, which reaches nobody; the owner's own
   * disable may be on its way already. */
  BOOLEAN disable = zivo_sv_owner_depart(&zivo_sv_hh_cb.owner, client, TRUE);
  BOOLEAN asked = zivo_sv_hh_cb.hh_disable_pending;
  zivo_sv_hh_reset();
  zivo_sv_hh_cb.hh_disable_pending = asked;
  if (disable)
    zivo_sv_owner_post_end(&zivo_sv_hh_cb.owner, BTA_HhDisable, TRUE);
}

/* ---- the service callback (stack task) ---- */

void zivo_sv_hh_cback(tBTA_HH_EVT event, tBTA_HH *p_data) {
  if (event == BTA_HH_GET_RPT_EVT) {
    tZIVO_HH_GET_REPORT_MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.handle = p_data->hs_data.handle;
    BT_HDR *p_buf = p_data->hs_data.rsp_data.p_rpt_data;
    if (p_data->hs_data.status != BTA_HH_OK) {
      msg.status = zivo_sv_hh_conv_status(p_data->hs_data.status);
    } else if (p_buf != NULL) {
      if (p_buf->len > ZIVO_HH_REPORT_MAX) {
        APPL_TRACE_ERROR("zivo_sv_hh_cback: data too small size:%d (max:%d)", p_buf->len,
                         ZIVO_HH_REPORT_MAX);
        msg.status = ZIVO_HH_NO_RESOURCES;
      } else {
        msg.length = p_buf->len;
        memcpy(msg.data, (UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len);
      }
    }
    zivo_sv_cback_forward(ZIVO_SV_MODULE_HH, event, &msg, sizeof(msg));
    return;
  }
  if (event == BTA_HH_GET_DSCP_EVT) {
    tZIVO_SV_HH_DSCP_FWD fwd;
    memset(&fwd, 0, sizeof(fwd));
    fwd.info = p_data->dscp_info;
    fwd.info.descriptor.dsc_list = NULL;
    if (fwd.info.descriptor.dl_len <= ZIVO_HH_DSCP_MAX && p_data->dscp_info.descriptor.dsc_list)
      memcpy(fwd.data, p_data->dscp_info.descriptor.dsc_list, fwd.info.descriptor.dl_len);
    zivo_sv_cback_forward(ZIVO_SV_MODULE_HH, event, &fwd, sizeof(fwd));
    return;
  }
  zivo_sv_cback_forward(ZIVO_SV_MODULE_HH, event, p_data, p_data != NULL ? sizeof(*p_data) : 0);
}

/* ---- the service's events (server task) ---- */

/* The close of a link of a device the module keeps no entry for; TRUE when nothing is left to
 * post. Kept while it finds no buffer: nobody asks again, and the link would stay up for good. A
 * handle some device entry holds by the time it is tried again is that device's: left alone. */
static BOOLEAN zivo_sv_hh_post_stray_close(void *p_ctx) {
  UINT8 handle = (UINT8)(uintptr_t)p_ctx;
  if (zivo_sv_hh_dev_find_by_handle(handle) != NULL)
    return TRUE;
  return BTA_HhClose(handle) == BTA_SUCCESS;
}

static void zivo_sv_hh_open_evt(tBTA_HH_CONN *p_conn) {
  UINT8 mode = BTA_HH_PROTO_RPT_MODE;
  tBTA_HH_STATUS status = p_conn->status;
  if (zivo_sv_hh_cb.open_pending && bdcmp(zivo_sv_hh_cb.open_bd_addr, p_conn->bda) == 0) {
    zivo_sv_hh_cb.open_pending = FALSE;
    if (status == BTA_HH_ERR_PROTO)
      status = BTA_HH_OK; /* up, in report mode */
    else
      mode = zivo_sv_hh_cb.open_mode;
  }
  /* Whichever open of the device this outcome ends (an open of another device may have been
   * asked meanwhile), the page mode it set goes back. */
  zivo_sv_hh_page_mode_done(p_conn->bda);
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(p_conn->bda);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_bta_hh_evt_hdlr: OPEN_EVT for unknown device");
    if (p_conn->status == BTA_HH_OK)
      zivo_sv_post_or_keep(zivo_sv_hh_post_stray_close, (void *)(uintptr_t)p_conn->handle);
    return;
  }
  if (p_dev->handle != p_conn->handle) {
    APPL_TRACE_DEBUG("zivo_sv_bta_hh_evt_hdlr: handle value mismatch:%d, %d", p_dev->handle,
                     p_conn->handle);
    p_dev->handle = p_conn->handle;
  }
  tZIVO_HH_OPEN_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.status = zivo_sv_hh_conv_status(status);
  bdcpy(msg.bd_addr, p_conn->bda);
  msg.handle = p_conn->handle;
  msg.uipc_channel = ZIVO_HH_UIPC_CHANNEL;
  msg.mode = mode;
  msg.sub_class = p_dev->sub_class;
  msg.attr_mask = p_dev->attr_mask;
  msg.le_hid = p_conn->le_hid;
  if (status == BTA_HH_OK) {
    p_dev->connected = TRUE;
  } else {
    p_dev->connected = FALSE;
    zivo_sv_hh_dev_release(p_dev);
  }
  zivo_sv_hh_send_evt(ZIVO_HH_MSGID_OPEN_EVT, &msg, sizeof(msg));
  if (status == BTA_HH_OK)
    zivo_sv_hh_nsa_dev_status(p_conn->bda, TRUE);
}

static void zivo_sv_hh_dscp_evt(tZIVO_SV_HH_DSCP_FWD *p_fwd) {
  tZIVO_HH_DSCPINFO_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.handle = zivo_sv_hh_cb.dscp_handle;
  UINT16 dl_len = p_fwd->info.descriptor.dl_len;
  if (dl_len > ZIVO_HH_DSCP_MAX) {
    APPL_TRACE_ERROR("zivo_sv_bta_hh_evt_hdlr: DSCPINFO too large(%d)", dl_len);
    msg.status = ZIVO_HH_DSCP_TOO_LARGE;
  } else {
    msg.peerinfo.vendor_id = p_fwd->info.vendor_id;
    msg.peerinfo.product_id = p_fwd->info.product_id;
    msg.peerinfo.version = p_fwd->info.version;
    msg.peerinfo.ssr_max_latency = p_fwd->info.ssr_max_latency;
    msg.peerinfo.ssr_min_tout = p_fwd->info.ssr_min_tout;
    msg.peerinfo.supervision_tout = p_fwd->info.sup_tout;
    msg.dscpdata.length = dl_len;
    memcpy(msg.dscpdata.data, p_fwd->data, dl_len);
  }
  zivo_sv_hh_cb.dscp_handle = ZIVO_HH_INVALID_HANDLE;
  zivo_sv_hh_send_evt(ZIVO_HH_MSGID_GET_DSCPINFO_EVT, &msg, sizeof(msg));
}

void zivo_sv_bta_hh_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  tBTA_HH *p = (tBTA_HH *)p_data;
  BOOLEAN full = p_data != NULL && length >= sizeof(tBTA_HH);
  switch (event) {
    case BTA_HH_ENABLE_EVT: {
      tZIVO_CONN_ID conn;
      if (!full || !zivo_sv_owner_enabled(&zivo_sv_hh_cb.owner, &conn))
        return;
      UINT16 status = p->status;
      UINT8 msg[4] = {(UINT8)status, (UINT8)(status >> 8), ZIVO_HH_UIPC_CHANNEL, 0};
      if (status == BTA_HH_OK) {
        zivo_sv_hh_cb.hh_enable = TRUE;
        /* A departed owner's session gets no report channel: it is being disabled. */
        if (conn != ZIVO_CONN_ID_NONE)
          UIPC_Open(UIPC_CH_ID_HH, NULL);
        zivo_sv_send_control_data_to_conn(conn, zivo_sv_hh_reply_id(ZIVO_HH_MSGID_ENABLE_CMD), msg,
                                          sizeof(msg));
      } else {
        /* The service reports no disable after a failed enable: the session ends here. */
        UIPC_Close(UIPC_CH_ID_HH);
        zivo_sv_owner_ended(&zivo_sv_hh_cb.owner);
        zivo_sv_hh_reset();
        zivo_sv_send_control_data_to_conn(conn, zivo_sv_hh_reply_id(ZIVO_HH_MSGID_ENABLE_CMD), msg,
                                          sizeof(msg));
      }
      break;
    }
    case BTA_HH_DISABLE_EVT: {
      /* The session's end: the owner that asked hears it, a departed one nobody. */
      if (!zivo_sv_owner_in_session(&zivo_sv_hh_cb.owner))
        return;
      BOOLEAN asked = zivo_sv_hh_cb.hh_disable_pending;
      tZIVO_CONN_ID conn = zivo_sv_owner_ended(&zivo_sv_hh_cb.owner);
      if (asked)
        zivo_sv_send_control_status_to_conn(conn, zivo_sv_hh_reply_id(ZIVO_HH_MSGID_DISABLE_CMD),
                                            ZIVO_SUCCESS);
      UIPC_Close(UIPC_CH_ID_HH);
      zivo_sv_hh_reset();
      break;
    }
    case BTA_HH_OPEN_EVT:
      if (full)
        zivo_sv_hh_open_evt(&p->conn);
      break;
    case BTA_HH_CLOSE_EVT: {
      if (!full)
        return;
      tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_handle(p->dev_status.handle);
      if (p_dev == NULL) {
        /* An unknown device's link ended: a close kept for it is not wanted, and by its next
         * try the handle may name the next device's link, whose open is not heard yet. */
        zivo_sv_post_drop(zivo_sv_hh_post_stray_close, (void *)(uintptr_t)p->dev_status.handle);
        APPL_TRACE_ERROR("zivo_sv_bta_hh_evt_hdlr: CLOSE_EVT for unknown device");
      } else if (!p_dev->connected) {
        APPL_TRACE_DEBUG("zivo_sv_bta_hh_evt_hdlr: CLOSE_EVT for unconnected device");
      } else if (p->dev_status.status == BTA_HH_ERR_NO_RES) {
        /* The service could not make the close (no buffer carried it): the link stays up, so
         * the device stays connected and the client hears its close failed. */
        zivo_sv_hh_send_status_handle(ZIVO_HH_MSGID_CLOSE_EVT, FALSE, p->dev_status.status,
                                      p->dev_status.handle);
      } else {
        p_dev->connected = FALSE;
        zivo_sv_hh_dscp_gone(p_dev->handle);
        zivo_sv_hh_send_status_handle(ZIVO_HH_MSGID_CLOSE_EVT, FALSE, p->dev_status.status,
                                      p->dev_status.handle);
        zivo_sv_hh_nsa_dev_status(p_dev->bd_addr, FALSE);
      }
      break;
    }
    case BTA_HH_GET_RPT_EVT:
      if (p_data != NULL && length >= sizeof(tZIVO_HH_GET_REPORT_MSG))
        zivo_sv_hh_send_evt(ZIVO_HH_MSGID_GET_REPORT_EVT, p_data, sizeof(tZIVO_HH_GET_REPORT_MSG));
      break;
    case BTA_HH_SET_RPT_EVT:
    case BTA_HH_SET_PROTO_EVT:
    case BTA_HH_SET_IDLE_EVT:
      if (full)
        zivo_sv_hh_send_status_handle(
            (tZIVO_MSG_ID)(ZIVO_HH_MSGID_GET_REPORT_EVT + event - BTA_HH_GET_RPT_EVT), FALSE,
            zivo_sv_hh_conv_status(p->dev_status.status), p->dev_status.handle);
      break;
    case BTA_HH_GET_PROTO_EVT: {
      if (!full)
        return;
      UINT16 st = zivo_sv_hh_conv_status(p->hs_data.status);
      UINT8 msg[4] = {(UINT8)st, (UINT8)(st >> 8), p->hs_data.handle,
                      p->hs_data.rsp_data.proto_mode};
      zivo_sv_hh_send_evt(ZIVO_HH_MSGID_GET_PROTO_EVT, msg, sizeof(msg));
      break;
    }
    case BTA_HH_GET_IDLE_EVT: {
      if (!full)
        return;
      UINT16 st = zivo_sv_hh_conv_status(p->hs_data.status);
      UINT8 msg[6] = {
          (UINT8)st, (UINT8)(st >> 8), p->hs_data.handle, 0, p->hs_data.rsp_data.idle_rate, 0};
      zivo_sv_hh_send_evt(ZIVO_HH_MSGID_GET_IDLE_EVT, msg, sizeof(msg));
      break;
    }
    case BTA_HH_GET_DSCP_EVT:
      if (p_data != NULL && length >= sizeof(tZIVO_SV_HH_DSCP_FWD))
        zivo_sv_hh_dscp_evt((tZIVO_SV_HH_DSCP_FWD *)p_data);
      break;
    case BTA_HH_ADD_DEV_EVT: {
      if (!full)
        return;
      UINT8 msg[4] = {p->dev_info.status, 0, p->dev_info.handle, 0};
      zivo_sv_hh_send_late_reply(ZIVO_HH_MSGID_ADD_DEV_CMD, msg, sizeof(msg));
      tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(p->dev_info.bda);
      if (p_dev == NULL)
        break;
      if (p_dev->adds_pending > 0)
        p_dev->adds_pending--;
      if (p->dev_info.status == BTA_HH_OK) {
        p_dev->added = TRUE;
        p_dev->handle = p->dev_info.handle;
      } else {
        /* A failed add keeps no entry that only it took: the device is not known. */
        zivo_sv_hh_dev_release(p_dev);
      }
      break;
    }
    case BTA_HH_RMV_DEV_EVT: {
      if (!full)
        return;
      UINT16 st = p->dev_info.status;
      UINT8 msg[2] = {(UINT8)st, (UINT8)(st >> 8)};
      zivo_sv_hh_send_late_reply(ZIVO_HH_MSGID_REMOVE_DEV_CMD, msg, sizeof(msg));
      tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(p->dev_info.bda);
      if (st == BTA_HH_OK && p_dev != NULL) {
        BOOLEAN was_connected = p_dev->connected;
        UINT8 handle = p_dev->handle;
        zivo_sv_hh_dev_free(p_dev);
        zivo_sv_hh_dscp_gone(handle);
        if (was_connected)
          zivo_sv_hh_send_status_handle(ZIVO_HH_MSGID_CLOSE_EVT, FALSE, 0, handle);
      }
      break;
    }
    case BTA_HH_VC_UNPLUG_EVT: {
      if (!full)
        return;
      if (p->dev_status.status == BTA_HH_OK) {
        tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_handle(p->dev_status.handle);
        if (p_dev != NULL) {
          zivo_sv_hh_dev_free(p_dev);
          zivo_sv_hh_dscp_gone(p->dev_status.handle);
        }
      }
      zivo_sv_hh_send_status_handle(ZIVO_HH_MSGID_VC_UNPLUG_EVT, FALSE, p->dev_status.status,
                                    p->dev_status.handle);
      break;
    }
    case BTA_HH_API_ERR_EVT:
      APPL_TRACE_ERROR("zivo_sv_bta_hh_evt_hdlr: BTA_HH_API_ERR_EVT received !!!!!!");
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_bta_hh_evt_hdlr: e=%d unsupported", event);
      break;
  }
}

void zivo_sv_hh_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  if (event != ZIVO_SV_HH_CO_OPEN) {
    APPL_TRACE_ERROR("Unrecognized HH CO event %d", event);
    return;
  }
  if (p_msg->hdr.len < sizeof(tZIVO_SV_HH_CO_OPEN_MSG))
    return;
  tZIVO_SV_HH_CO_OPEN_MSG co;
  memcpy(&co, (UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE, sizeof(co));
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_handle(co.handle);
  if (p_dev == NULL)
    p_dev = zivo_sv_hh_dev_find_by_bdaddr(co.bd_addr);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("Unknown device handle! %d", co.handle);
    return;
  }
  APPL_TRACE_DEBUG("Device handle %d - attribute mask = %x - sub_class = %x", co.handle,
                   co.attr_mask, co.sub_class);
  p_dev->sub_class = co.sub_class;
  p_dev->attr_mask = co.attr_mask;
  p_dev->app_id = co.app_id;
}
