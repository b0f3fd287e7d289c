/* The server's LE module: wake-up filters, advertising packet content filters and the LE PHY
 * (requests 1702-1707), and the device manager's LE and PHY reports (events 1761-1765). */
#include <string.h>

#include "bta/qlmr/bta_qlmr_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/ble/zivo_sv_ble_int.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "stack/hcic/hcimsgs.h"

/* Wake-up filter condition types the module reads (low byte of `cond_type`). */
#define ZIVO_BLE_WAKE_COND_ADDR 0
#define ZIVO_BLE_WAKE_COND_LOCAL_NAME 4
#define ZIVO_BLE_WAKE_COND_MANU_DATA 5
/* The wake-up condition's pattern fields. */
#define ZIVO_BLE_WAKE_DATA_MAX 20
/* The content filter condition's data fields. */
#define ZIVO_BLE_APCF_DATA_MAX 29

/* Record offsets: 1702 (the condition starts at 4). */
#define WAKE_COND 4
#define WAKE_REC_LEN 56
/* 1703 */
#define WAKE_ENABLE_REC_LEN 7
/* 1704 (the condition starts at 4) */
#define APCF_COND 4
#define APCF_REC_LEN 68
/* 1705 */
#define APCF_ENABLE_REC_LEN 1
/* 1707 */
#define SET_PHY_REC_LEN 12

/* Scanning set up once wake-up filtering has been switched: passive, interval 1.28 s, window
 * 11.25 ms, public own address, no white list. */
#define ZIVO_BLE_WAKE_SCAN_TYPE 0
#define ZIVO_BLE_WAKE_SCAN_INT 0x0800
#define ZIVO_BLE_WAKE_SCAN_WIN 0x0012

/* ---- Requests whose answer names neither the request nor its client (stack task) ---- */

/* The request of one kind the device manager works on: the connection it came on (none when
 * no request waits), its id and when it started. Each kind is answered one request at a time
 * by an answer that names neither the request nor its client, so a request that finds another
 * of its kind waiting is failed at once by the caller, and an answer goes to the request it
 * belongs to: to its connection, or to nobody once that has gone, never to whoever owns the
 * module when it comes. A request whose answer was lost on the way (the device manager had no
 * buffer for it) no longer counts once no answer can come any more. */
#define ZIVO_BLE_WAIT_LOST_TICKS GKI_MS_TO_TICKS(60000)
typedef struct {
  tZIVO_CONN_ID conn_id;
  tZIVO_MSG_ID id;
  UINT32 ticks;
} tZIVO_BLE_WAIT;

/* The wake-up filter engine (1702 and 1703 share it), the content filter's conditions (1704)
 * and switch (1705), a link's PHY read (1706) and the default PHYs (1707). */
static tZIVO_BLE_WAIT zivo_ble_wake_wait, zivo_ble_apcf_cfg_wait, zivo_ble_apcf_enable_wait,
    zivo_ble_read_phy_wait, zivo_ble_default_phy_wait;

/* TRUE: the request waits for its answer. FALSE: another of its kind waits. */
static BOOLEAN zivo_ble_wait_start(tZIVO_BLE_WAIT *w, tZIVO_CONN_ID conn_id, tZIVO_MSG_ID id) {
  UINT32 now = GKI_get_tick_count();
  if (w->conn_id != ZIVO_CONN_ID_NONE && now - w->ticks <= ZIVO_BLE_WAIT_LOST_TICKS) {
    APPL_TRACE_ERROR("zivo_ble_wait_start: msg=%d while msg=%d waits: failed", id, w->id);
    return FALSE;
  }
  w->conn_id = conn_id;
  w->id = id;
  w->ticks = now;
  return TRUE;
}

/* The connection the answer of the waiting request goes to; none when it waits no more. */
static tZIVO_CONN_ID zivo_ble_wait_done(tZIVO_BLE_WAIT *w, tZIVO_MSG_ID id) {
  tZIVO_CONN_ID conn_id = w->conn_id;
  if (conn_id == ZIVO_CONN_ID_NONE || w->id != id) {
    APPL_TRACE_WARNING("zivo_ble_wait_done: answer to msg=%d with none waiting, dropped", id);
    return ZIVO_CONN_ID_NONE;
  }
  w->conn_id = ZIVO_CONN_ID_NONE;
  return conn_id;
}

/* ---- 1702, 1703: wake-up filters (stack task) ---- */

/* The filter engine's request: a request that finds another waiting gets at once the failure
 * the engine would give it. */
static BOOLEAN zivo_ble_wake_start(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID id) {
  if (zivo_ble_wait_start(&zivo_ble_wake_wait, conn_id, id))
    return TRUE;
  zivo_sv_ble_status_to(conn_id, id, BTA_FAILURE);
  return FALSE;
}

static tZIVO_CONN_ID zivo_ble_wake_done(tZIVO_MSG_ID id) {
  return zivo_ble_wait_done(&zivo_ble_wake_wait, id);
}

static void zivo_ble_cfg_filt_cond_cback(UINT8 action, UINT8 cond_type, BOOLEAN failed) {
  APPL_TRACE_DEBUG("zivo_ble_cfg_filt_cond_cback: action=%d type=%d failed=%d", action, cond_type,
                   failed);
  tZIVO_CONN_ID conn_id = zivo_ble_wake_done(ZIVO_BLE_MSGID_WAKE_CFG_CMD);
  if (conn_id != ZIVO_CONN_ID_NONE)
    zivo_sv_ble_status_to(conn_id, ZIVO_BLE_MSGID_WAKE_CFG_CMD, failed ? BTA_FAILURE : BTA_SUCCESS);
}

static void zivo_ble_enable_filt_cond_cback(UINT8 action, UINT8 cond_type, BOOLEAN failed) {
  APPL_TRACE_DEBUG("zivo_ble_enable_filt_cond_cback: action=%d type=%d failed=%d", action,
                   cond_type, failed);
  /* Filtering on or off, the controller scans passively so that filtered devices are seen. */
  if (!btsnd_hcic_ble_set_scan_params(ZIVO_BLE_WAKE_SCAN_TYPE, ZIVO_BLE_WAKE_SCAN_INT,
                                      ZIVO_BLE_WAKE_SCAN_WIN, BLE_ADDR_PUBLIC, 0))
    APPL_TRACE_ERROR("zivo_ble_enable_filt_cond_cback: scan parameters not sent");
  if (!btsnd_hcic_ble_set_scan_enable(1, 0))
    APPL_TRACE_ERROR("zivo_ble_enable_filt_cond_cback: scan enable not sent");
  tZIVO_CONN_ID conn_id = zivo_ble_wake_done(ZIVO_BLE_MSGID_WAKE_ENABLE_CMD);
  if (conn_id != ZIVO_CONN_ID_NONE)
    zivo_sv_ble_status_to(conn_id, ZIVO_BLE_MSGID_WAKE_ENABLE_CMD,
                          failed ? BTA_FAILURE : BTA_SUCCESS);
}

/* Builds the condition from the copied record; the device manager copies the pattern bytes
 * into its own message before the copy is freed. */
static void zivo_sv_ble_wake_cfg_excback(void *p_param) {
  UINT8 *p = zivo_sv_ble_exec_rec(p_param);
  if (!zivo_ble_wake_start(zivo_sv_ble_exec_conn(p_param), ZIVO_BLE_MSGID_WAKE_CFG_CMD)) {
    GKI_freebuf(p_param);
    return;
  }
  UINT8 cond_type = p[0];
  const UINT8 *c = p + WAKE_COND;
  tBTA_DM_BLE_PF_COND_PARAM cond;
  memset(&cond, 0, sizeof(cond));
  switch (cond_type) {
    case ZIVO_BLE_WAKE_COND_ADDR:
      cond.target_addr.type = c[0];
      memcpy(cond.target_addr.bda, c + 1, BD_ADDR_LEN);
      break;
    case ZIVO_BLE_WAKE_COND_LOCAL_NAME:
      cond.local_name.data_len = c[0];
      cond.local_name.p_data = (UINT8 *)c + 1;
      break;
    default: /* ZIVO_BLE_WAKE_COND_MANU_DATA: the server task let no other type through */
      cond.manu_data.company_id = zivo_sv_ble_get16(c);
      cond.manu_data.data_len = c[2];
      cond.manu_data.p_pattern = (UINT8 *)c + 3;
      cond.manu_data.p_pattern_mask = (UINT8 *)c + 26;
      break;
  }
  BTA_DmBleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, cond_type, &cond,
                              zivo_ble_cfg_filt_cond_cback);
  GKI_freebuf(p_param);
}

static void zivo_sv_ble_wake_enable_excback(void *p_param) {
  BOOLEAN enable = zivo_sv_ble_exec_rec(p_param)[0];
  tZIVO_CONN_ID conn_id = zivo_sv_ble_exec_conn(p_param);
  GKI_freebuf(p_param);
  if (zivo_ble_wake_start(conn_id, ZIVO_BLE_MSGID_WAKE_ENABLE_CMD))
    BTA_DmBleEnableFilterCondition(enable, NULL, zivo_ble_enable_filt_cond_cback);
}

/* A condition the controller's filter cannot take gets 200 here, before anything is sent. */
static void zivo_sv_ble_wake_cfg_hdlr(tZIVO_CLIENT_NB client, UINT8 *p) {
  UINT32 cond_type =
      (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
  const UINT8 *c = p + WAKE_COND;
  BOOLEAN ok;
  switch ((UINT8)cond_type) {
    case ZIVO_BLE_WAKE_COND_ADDR:
      ok = TRUE;
      break;
    case ZIVO_BLE_WAKE_COND_LOCAL_NAME:
      ok = c[0] <= ZIVO_BLE_WAKE_DATA_MAX;
      break;
    case ZIVO_BLE_WAKE_COND_MANU_DATA:
      ok = c[2] <= ZIVO_BLE_WAKE_DATA_MAX;
      break;
    default:
      ok = FALSE;
      break;
  }
  if (!ok) {
    APPL_TRACE_ERROR("zivo_sv_ble_wake_cfg_hdlr: condition type %u refused", cond_type);
    zivo_sv_ble_status_reply(client, ZIVO_BLE_MSGID_WAKE_CFG_CMD, ZIVO_BAD_PARAM);
    return;
  }
  zivo_sv_ble_exec(client, ZIVO_BLE_MSGID_WAKE_CFG_CMD, zivo_sv_ble_wake_cfg_excback, p,
                   WAKE_REC_LEN);
}

/* ---- 1704, 1705: advertising packet content filters ---- */

static void zivo_ble_apcf_cfg_cback(tBTM_BLE_APCF_COND_OP action, tBTM_BLE_APCF_COND_TYPE cond_type,
                                    UINT8 status, UINT8 num_avail) {
  UINT8 msg[4] = {status, cond_type, action, num_avail};
  zivo_sv_ble_send_evt(zivo_ble_wait_done(&zivo_ble_apcf_cfg_wait, ZIVO_BLE_MSGID_APCF_CFG_CMD),
                       ZIVO_BLE_MSGID_APCF_CFG_EVT, msg, sizeof(msg));
}

static void zivo_ble_apcf_enable_cback(UINT8 enable, UINT8 status) {
  UINT8 msg[2] = {status, enable};
  zivo_sv_ble_send_evt(
      zivo_ble_wait_done(&zivo_ble_apcf_enable_wait, ZIVO_BLE_MSGID_APCF_ENABLE_CMD),
      ZIVO_BLE_MSGID_APCF_ENABLE_EVT, msg, sizeof(msg));
}

/* The condition of a 1704 record, pointing into the record; FALSE for a type or a data length
 * the controller's filter cannot take. */
static BOOLEAN zivo_ble_apcf_cond(UINT8 *p, tBTA_BLE_APCF_COND_PARAM *p_cond) {
  UINT8 cond_type = p[2];
  UINT8 *c = p + APCF_COND;
  memset(p_cond, 0, sizeof(*p_cond));
  switch (cond_type) {
    case BTM_BLE_APCF_FILTER_SETTING:
      p_cond->filter_setting.feat_seln = zivo_sv_ble_get16(c);
      p_cond->filter_setting.logic_type = zivo_sv_ble_get16(c + 2);
      p_cond->filter_setting.filt_logic_type = c[4];
      p_cond->filter_setting.rssi_high_thres = c[5];
      return TRUE;
    case BTM_BLE_APCF_ADDR_FILTER:
      p_cond->target_addr.type = c[0];
      memcpy(p_cond->target_addr.bda, c + 1, BD_ADDR_LEN);
      return TRUE;
    case BTM_BLE_APCF_SRVC_UUID:
    case BTM_BLE_APCF_SRVC_SOL_UUID:
      p_cond->uuid.uuid.len = zivo_sv_ble_get16(c);
      memcpy(&p_cond->uuid.uuid.uu, c + 4, MAX_UUID_SIZE);
      memcpy(&p_cond->uuid.p_uuid_mask, c + 20, MAX_UUID_SIZE);
      return TRUE;
    case BTM_BLE_APCF_LOCAL_NAME:
      p_cond->local_name.data_len = c[0];
      p_cond->local_name.p_data = c + 1;
      return c[0] <= ZIVO_BLE_APCF_DATA_MAX;
    case BTM_BLE_APCF_MANU_DATA:
    case BTM_BLE_APCF_SRVC_DATA:
      p_cond->data.data_len = c[0];
      p_cond->data.p_data = c + 1;
      p_cond->data.p_data_mask = c + 30;
      return c[0] <= ZIVO_BLE_APCF_DATA_MAX;
    default:
      return FALSE;
  }
}

/* The reply, then the condition (the device manager copies it out of the record before this
 * returns), whose result comes as 1761 to the requester. */
static void zivo_sv_ble_apcf_cfg_excback(void *p_param) {
  UINT8 *p = zivo_sv_ble_exec_rec(p_param);
  tZIVO_CONN_ID conn_id = zivo_sv_ble_exec_conn(p_param);
  UINT8 action = p[0], filter_index = p[1], cond_type = p[2];
  zivo_sv_ble_status_to(conn_id, ZIVO_BLE_MSGID_APCF_CFG_CMD, ZIVO_SUCCESS);
  if (zivo_ble_wait_start(&zivo_ble_apcf_cfg_wait, conn_id, ZIVO_BLE_MSGID_APCF_CFG_CMD)) {
    tBTA_BLE_APCF_COND_PARAM cond;
    zivo_ble_apcf_cond(p, &cond);
    BTA_DmBleCfgAPCFCondition(action, cond_type, filter_index, &cond, zivo_ble_apcf_cfg_cback);
  } else {
    UINT8 msg[4] = {BTA_FAILURE, cond_type, action, 0};
    zivo_sv_ble_send_evt(conn_id, ZIVO_BLE_MSGID_APCF_CFG_EVT, msg, sizeof(msg));
  }
  GKI_freebuf(p_param);
}

static void zivo_sv_ble_apcf_enable_excback(void *p_param) {
  BOOLEAN enable = zivo_sv_ble_exec_rec(p_param)[0];
  tZIVO_CONN_ID conn_id = zivo_sv_ble_exec_conn(p_param);
  GKI_freebuf(p_param);
  zivo_sv_ble_status_to(conn_id, ZIVO_BLE_MSGID_APCF_ENABLE_CMD, ZIVO_SUCCESS);
  if (zivo_ble_wait_start(&zivo_ble_apcf_enable_wait, conn_id, ZIVO_BLE_MSGID_APCF_ENABLE_CMD)) {
    BTA_DmBleEnableAPCF(enable, zivo_ble_apcf_enable_cback);
  } else {
    UINT8 msg[2] = {BTA_FAILURE, enable};
    zivo_sv_ble_send_evt(conn_id, ZIVO_BLE_MSGID_APCF_ENABLE_EVT, msg, sizeof(msg));
  }
}

/* A condition the controller's filter cannot take gets 200 here, before anything is sent. */
static void zivo_sv_ble_apcf_cfg_hdlr(tZIVO_CLIENT_NB client, UINT8 *p) {
  tBTA_BLE_APCF_COND_PARAM cond;
  if (!zivo_ble_apcf_cond(p, &cond)) {
    APPL_TRACE_ERROR("zivo_sv_ble_apcf_cfg_hdlr: condition type %d refused", p[2]);
    zivo_sv_ble_status_reply(client, ZIVO_BLE_MSGID_APCF_CFG_CMD, ZIVO_BAD_PARAM);
    return;
  }
  zivo_sv_ble_exec(client, ZIVO_BLE_MSGID_APCF_CFG_CMD, zivo_sv_ble_apcf_cfg_excback, p,
                   APCF_REC_LEN);
}

/* ---- 1706, 1707: PHY ---- */

/* A PHY report that answers no waiting request: failed at once for a request that found
 * another of its kind waiting, as the device manager reports a request it refuses. */
static void zivo_ble_phy_failed(tZIVO_CONN_ID conn_id, UINT8 event, const BD_ADDR bd_addr) {
  tBTA_DM_BLE_PHY phy;
  memset(&phy, 0, sizeof(phy));
  phy.read_phy.status = BTA_FAILURE;
  if (bd_addr != NULL)
    bdcpy(phy.read_phy.bd_addr, bd_addr);
  zivo_sv_ble_forward_to(conn_id, ZIVO_SV_MODULE_DM_BLE_PHY, event, &phy, sizeof(phy));
}

/* Reads a link's PHYs: the reply, then 1763 to the requester. */
static void zivo_sv_ble_read_phy_excback(void *p_param) {
  BD_ADDR bd_addr;
  memcpy(bd_addr, zivo_sv_ble_exec_rec(p_param), BD_ADDR_LEN);
  tZIVO_CONN_ID conn_id = zivo_sv_ble_exec_conn(p_param);
  GKI_freebuf(p_param);
  if (!zivo_ble_wait_start(&zivo_ble_read_phy_wait, conn_id, ZIVO_BLE_MSGID_READ_PHY_CMD)) {
    zivo_sv_ble_status_to(conn_id, ZIVO_BLE_MSGID_READ_PHY_CMD, ZIVO_SUCCESS);
    zivo_ble_phy_failed(conn_id, BTA_DM_BLE_READ_PHY_EVT, bd_addr);
    return;
  }
  if (BTA_DmBleReadPhy(bd_addr) != BTA_SUCCESS) {
    zivo_ble_wait_done(&zivo_ble_read_phy_wait, ZIVO_BLE_MSGID_READ_PHY_CMD);
    zivo_sv_ble_status_to(conn_id, ZIVO_BLE_MSGID_READ_PHY_CMD, ZIVO_BLE_NO_RESOURCES);
    return;
  }
  zivo_sv_ble_status_to(conn_id, ZIVO_BLE_MSGID_READ_PHY_CMD, ZIVO_SUCCESS);
}

/* Sets the default PHYs: the reply, then 1764 (is_preference TRUE) to the requester. */
static void zivo_sv_ble_default_phy_excback(void *p_param) {
  UINT8 *p = zivo_sv_ble_exec_rec(p_param);
  UINT8 tx_phy = p[7], rx_phy = p[8];
  tZIVO_CONN_ID conn_id = zivo_sv_ble_exec_conn(p_param);
  GKI_freebuf(p_param);
  if (!zivo_ble_wait_start(&zivo_ble_default_phy_wait, conn_id, ZIVO_BLE_MSGID_SET_PHY_CMD)) {
    zivo_sv_ble_status_to(conn_id, ZIVO_BLE_MSGID_SET_PHY_CMD, ZIVO_SUCCESS);
    zivo_ble_phy_failed(conn_id, BTA_DM_BLE_SET_DEFAULT_PHY_EVT, NULL);
    return;
  }
  if (BTA_DmBleSetDefaultPhy(tx_phy, rx_phy) != BTA_SUCCESS) {
    zivo_ble_wait_done(&zivo_ble_default_phy_wait, ZIVO_BLE_MSGID_SET_PHY_CMD);
    zivo_sv_ble_status_to(conn_id, ZIVO_BLE_MSGID_SET_PHY_CMD, ZIVO_BLE_NO_RESOURCES);
    return;
  }
  zivo_sv_ble_status_to(conn_id, ZIVO_BLE_MSGID_SET_PHY_CMD, ZIVO_SUCCESS);
}

/* A link's PHYs: the result is the link's PHY Update Complete, which goes to the owner. */
static void zivo_sv_ble_set_phy_hdlr(tZIVO_CLIENT_NB client, UINT8 *p) {
  if (p[0] == 1) {
    zivo_sv_ble_exec(client, ZIVO_BLE_MSGID_SET_PHY_CMD, zivo_sv_ble_default_phy_excback, p,
                     SET_PHY_REC_LEN);
    return;
  }
  BD_ADDR bd_addr;
  memcpy(bd_addr, p + 1, BD_ADDR_LEN);
  tBTA_STATUS st = BTA_DmBleSetPhy(bd_addr, p[7], p[8], zivo_sv_ble_get16(p + 10));
  zivo_sv_ble_status_reply(client, ZIVO_BLE_MSGID_SET_PHY_CMD,
                           st == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_BLE_NO_RESOURCES);
}

void zivo_sv_ble_ctrl_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer) {
  switch (message_id) {
    case ZIVO_BLE_MSGID_WAKE_CFG_CMD:
      zivo_sv_ble_wake_cfg_hdlr(client_num, p_buffer);
      break;
    case ZIVO_BLE_MSGID_WAKE_ENABLE_CMD:
      zivo_sv_ble_exec(client_num, message_id, zivo_sv_ble_wake_enable_excback, p_buffer,
                       WAKE_ENABLE_REC_LEN);
      break;
    case ZIVO_BLE_MSGID_APCF_CFG_CMD:
      zivo_sv_ble_apcf_cfg_hdlr(client_num, p_buffer);
      break;
    case ZIVO_BLE_MSGID_APCF_ENABLE_CMD:
      zivo_sv_ble_exec(client_num, message_id, zivo_sv_ble_apcf_enable_excback, p_buffer,
                       APCF_ENABLE_REC_LEN);
      break;
    case ZIVO_BLE_MSGID_READ_PHY_CMD:
      zivo_sv_ble_exec(client_num, message_id, zivo_sv_ble_read_phy_excback, p_buffer, BD_ADDR_LEN);
      break;
    case ZIVO_BLE_MSGID_SET_PHY_CMD:
      zivo_sv_ble_set_phy_hdlr(client_num, p_buffer);
      break;
    default:
      break;
  }
}

/* ---- Device manager reports ---- */

void zivo_sv_ble_cback(UINT8 event, tBTA_DM_BLE *p_data) {
  if (p_data == NULL)
    return;
  zivo_sv_ble_forward(ZIVO_SV_MODULE_DM_BLE, event, p_data, sizeof(*p_data));
}

/* A read's result and the default PHYs' answer go to the request waiting for them; a link's PHY
 * change to the owner. */
void zivo_sv_ble_phy_cback(UINT8 event, tBTA_DM_BLE_PHY *p_data) {
  if (p_data == NULL)
    return;
  switch (event) {
    case BTA_DM_BLE_READ_PHY_EVT:
      zivo_sv_ble_forward_to(
          zivo_ble_wait_done(&zivo_ble_read_phy_wait, ZIVO_BLE_MSGID_READ_PHY_CMD),
          ZIVO_SV_MODULE_DM_BLE_PHY, event, p_data, sizeof(*p_data));
      break;
    case BTA_DM_BLE_SET_DEFAULT_PHY_EVT:
      zivo_sv_ble_forward_to(
          zivo_ble_wait_done(&zivo_ble_default_phy_wait, ZIVO_BLE_MSGID_SET_PHY_CMD),
          ZIVO_SV_MODULE_DM_BLE_PHY, event, p_data, sizeof(*p_data));
      break;
    default:
      zivo_sv_ble_forward(ZIVO_SV_MODULE_DM_BLE_PHY, event, p_data, sizeof(*p_data));
      break;
  }
}

/* 1765 {status, bd_addr, interval, latency, time-out}. */
void zivo_sv_dm_ble_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_dm_ble_evt_hdlr: e=%d", event);
  tZIVO_CONN_ID conn_id;
  if (!zivo_sv_ble_unstamp(&p_data, &length, &conn_id))
    return;
  if (event != BTA_DM_BLE_CONN_UPDATE_EVT || length < sizeof(tBTA_DM_BLE_CONN_UPDATE))
    return;
  tBTA_DM_BLE_CONN_UPDATE upd;
  memcpy(&upd, p_data, sizeof(upd));
  UINT8 msg[14];
  memset(msg, 0, sizeof(msg));
  zivo_sv_ble_put16(msg, upd.status);
  memcpy(msg + 2, upd.bd_addr, BD_ADDR_LEN);
  zivo_sv_ble_put16(msg + 8, upd.conn_interval);
  zivo_sv_ble_put16(msg + 10, upd.conn_latency);
  zivo_sv_ble_put16(msg + 12, upd.conn_timeout);
  zivo_sv_ble_send_evt(conn_id, ZIVO_BLE_MSGID_CONN_PARAM_UPDATE_EVT, msg, sizeof(msg));
}

/* 1763 for a read, 1764 for a change of the default PHYs (is_preference TRUE, no link) or of a
 * link's PHYs. */
void zivo_sv_dm_ble_phy_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_dm_ble_phy_evt_hdlr: e=%d", event);
  tZIVO_CONN_ID conn_id;
  if (!zivo_sv_ble_unstamp(&p_data, &length, &conn_id) || length < sizeof(tBTA_DM_BLE_PHY_INFO))
    return;
  tBTA_DM_BLE_PHY_INFO info;
  memcpy(&info, p_data, sizeof(info));
  UINT8 msg[12];
  memset(msg, 0, sizeof(msg));
  zivo_sv_ble_put16(msg, info.status);
  tZIVO_MSG_ID id = ZIVO_BLE_MSGID_PHY_UPDATE_EVT;
  switch (event) {
    case BTA_DM_BLE_READ_PHY_EVT:
      id = ZIVO_BLE_MSGID_PHY_INFO_EVT;
      [[fallthrough]];
    case BTA_DM_BLE_PHY_UPDATE_EVT:
      memcpy(msg + 2, info.bd_addr, BD_ADDR_LEN);
      msg[8] = info.tx_phy;
      msg[9] = info.rx_phy;
      break;
    case BTA_DM_BLE_SET_DEFAULT_PHY_EVT:
      msg[10] = TRUE;
      break;
    default:
      return;
  }
  zivo_sv_ble_send_evt(conn_id, id, msg, sizeof(msg));
}
