/* The GATT client half of the server's LE module. Requests 1708 to 1724 arrive here in the server
 * task once the module's enable and owner checks have passed; work that needs the GATT client
 * module's connection blocks or registrations runs in the stack task on a copy of the request,
 * and replies from there go to the requester's connection. The GATT client module's events and
 * the attribute cache call-outs come back through the server task as events 1735 to 1747, to
 * the owner the stack task knew when it made them. */
#include "server/ble/zivo_sv_ble_cl.h"

#include <string.h>

#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_ci.h"
#include "bta/gatt/bta_gattc_co.h"
#include "bta/gatt/bta_gattc_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/ble/zivo_sv_ble_int.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"

#define ZIVO_BLE_CL_MSGID_REGISTER_CMD 1708
#define ZIVO_BLE_CL_MSGID_DEREGISTER_CMD 1709
#define ZIVO_BLE_CL_MSGID_OPEN_CMD 1710
#define ZIVO_BLE_CL_MSGID_CLOSE_CMD 1711
#define ZIVO_BLE_CL_MSGID_READ_CMD 1712
#define ZIVO_BLE_CL_MSGID_WRITE_CMD 1713
#define ZIVO_BLE_CL_MSGID_SEARCH_CMD 1714
#define ZIVO_BLE_CL_MSGID_GET_FIRST_CHAR_CMD 1715
#define ZIVO_BLE_CL_MSGID_GET_NEXT_CHAR_CMD 1716
#define ZIVO_BLE_CL_MSGID_GET_FIRST_CHAR_DESCR_CMD 1717
#define ZIVO_BLE_CL_MSGID_GET_NEXT_CHAR_DESCR_CMD 1718
#define ZIVO_BLE_CL_MSGID_NOTIFREG_CMD 1719
#define ZIVO_BLE_CL_MSGID_NOTIFDEREG_CMD 1720
#define ZIVO_BLE_CL_MSGID_CACHE_LOAD_CMD 1721
#define ZIVO_BLE_CL_MSGID_INDCONF_CMD 1722
#define ZIVO_BLE_CL_MSGID_REFRESH_CMD 1723
#define ZIVO_BLE_CL_MSGID_CFG_MTU_CMD 1724

#define ZIVO_BLE_CL_MSGID_DEREGISTER_EVT 1735
#define ZIVO_BLE_CL_MSGID_OPEN_EVT 1736
#define ZIVO_BLE_CL_MSGID_CLOSE_EVT 1737
#define ZIVO_BLE_CL_MSGID_READ_EVT 1738
#define ZIVO_BLE_CL_MSGID_WRITE_EVT 1739
#define ZIVO_BLE_CL_MSGID_EXEC_CMPL_EVT 1740
#define ZIVO_BLE_CL_MSGID_SEARCH_RES_EVT 1741
#define ZIVO_BLE_CL_MSGID_SEARCH_CMPL_EVT 1742
#define ZIVO_BLE_CL_MSGID_NOTIF_EVT 1743
#define ZIVO_BLE_CL_MSGID_CONGEST_EVT 1744
#define ZIVO_BLE_CL_MSGID_CACHE_SAVE_EVT 1745
#define ZIVO_BLE_CL_MSGID_CACHE_LOAD_EVT 1746
#define ZIVO_BLE_CL_MSGID_CFG_MTU_EVT 1747

#define ZIVO_BLE_CL_REG_FAILED 1600

/* Record sizes and field offsets of the client formats. */
#define CL_UUID_SIZE 20
#define CL_GATT_ID_SIZE 24
#define CL_SRVC_ID_SIZE 28
#define CL_CHAR_ID_SIZE 52
#define CL_DESCR_ID_SIZE 76
#define CL_NV_ATTR_SIZE 28

#define CL_OPEN_REQ_SIZE 8
#define CL_READ_REQ_SIZE 136
#define CL_WRITE_REQ_SIZE 396
#define CL_WRITE_VALUE_MAX 255
#define CL_CACHE_LOAD_REQ_SIZE 296

#define CL_CHAR_RSP_SIZE 60
#define CL_DESCR_RSP_SIZE 80
#define CL_READ_MSG_SIZE 684
#define CL_READ_OFF_LEN 80
#define CL_READ_OFF_VALUE 82
#define CL_WRITE_MSG_SIZE 80
#define CL_SEARCH_RES_MSG_SIZE 32
#define CL_NOTIF_MSG_SIZE 688
#define CL_VALUE_MAX GATT_MAX_ATTR_LEN

/* ---- client record formats ---- */

static UINT16 cl_get16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

static void cl_put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

/* A UUID as the client lays it out: its length, two bytes of padding, then 16 value bytes of
 * which the first 2, 4 or 16 count. Only lengths 0, 2, 4 and 16 are accepted. */
static BOOLEAN cl_get_uuid(const UINT8 *p, tBT_UUID *p_uuid) {
  memset(p_uuid, 0, sizeof(*p_uuid));
  p_uuid->len = cl_get16(p);
  const UINT8 *v = p + 4;
  switch (p_uuid->len) {
    case 0:
      return TRUE;
    case LEN_UUID_16:
      p_uuid->uu.uuid16 = cl_get16(v);
      return TRUE;
    case LEN_UUID_32:
      p_uuid->uu.uuid32 = (UINT32)(v[0] | (v[1] << 8) | (v[2] << 16) | ((UINT32)v[3] << 24));
      return TRUE;
    case LEN_UUID_128:
      memcpy(p_uuid->uu.uuid128, v, LEN_UUID_128);
      return TRUE;
    default:
      APPL_TRACE_ERROR("zivo_sv_ble_cl: bad UUID length %d", p_uuid->len);
      return FALSE;
  }
}

static BOOLEAN cl_get_gatt_id(const UINT8 *p, tBTA_GATT_ID *p_id) {
  memset(p_id, 0, sizeof(*p_id));
  p_id->inst_id = p[CL_UUID_SIZE];
  return cl_get_uuid(p, &p_id->uuid);
}

static BOOLEAN cl_get_srvc_id(const UINT8 *p, tBTA_GATT_SRVC_ID *p_id) {
  memset(p_id, 0, sizeof(*p_id));
  p_id->is_primary = p[CL_GATT_ID_SIZE];
  return cl_get_gatt_id(p, &p_id->id);
}

static BOOLEAN cl_get_char_id(const UINT8 *p, tBTA_GATTC_CHAR_ID *p_id) {
  return cl_get_srvc_id(p, &p_id->srvc_id) && cl_get_gatt_id(p + CL_SRVC_ID_SIZE, &p_id->char_id);
}

static BOOLEAN cl_get_descr_id(const UINT8 *p, tBTA_GATTC_CHAR_DESCR_ID *p_id) {
  return cl_get_char_id(p, &p_id->char_id) && cl_get_gatt_id(p + CL_CHAR_ID_SIZE, &p_id->descr_id);
}

static void cl_put_uuid(UINT8 *p, const tBT_UUID *p_uuid) {
  cl_put16(p, p_uuid->len);
  UINT8 *v = p + 4;
  if (p_uuid->len == LEN_UUID_16) {
    cl_put16(v, p_uuid->uu.uuid16);
  } else if (p_uuid->len == LEN_UUID_32) {
    cl_put16(v, (UINT16)p_uuid->uu.uuid32);
    cl_put16(v + 2, (UINT16)(p_uuid->uu.uuid32 >> 16));
  } else if (p_uuid->len == LEN_UUID_128) {
    memcpy(v, p_uuid->uu.uuid128, LEN_UUID_128);
  }
}

static void cl_put_gatt_id(UINT8 *p, const tBTA_GATT_ID *p_id) {
  cl_put_uuid(p, &p_id->uuid);
  p[CL_UUID_SIZE] = p_id->inst_id;
}

static void cl_put_srvc_id(UINT8 *p, const tBTA_GATT_SRVC_ID *p_id) {
  cl_put_gatt_id(p, &p_id->id);
  p[CL_GATT_ID_SIZE] = p_id->is_primary;
}

static void cl_put_char_id(UINT8 *p, const tBTA_GATTC_CHAR_ID *p_id) {
  cl_put_srvc_id(p, &p_id->srvc_id);
  cl_put_gatt_id(p + CL_SRVC_ID_SIZE, &p_id->char_id);
}

static void cl_put_descr_id(UINT8 *p, const tBTA_GATTC_CHAR_DESCR_ID *p_id) {
  cl_put_char_id(p, &p_id->char_id);
  cl_put_gatt_id(p + CL_CHAR_ID_SIZE, &p_id->descr_id);
}

/* A stored attribute-cache record, as the cache call-outs hand it to the client. */
static BOOLEAN cl_get_nv_attr(const UINT8 *p, tBTA_GATTC_NV_ATTR *p_attr) {
  memset(p_attr, 0, sizeof(*p_attr));
  BOOLEAN ok = cl_get_uuid(p, &p_attr->uuid);
  p_attr->s_handle = cl_get16(p + 20);
  p_attr->e_handle = cl_get16(p + 22);
  p_attr->attr_type = p[24];
  p_attr->id = p[25];
  p_attr->prop = p[26];
  p_attr->is_primary = p[27];
  return ok;
}

/* ---- replies ---- */

static void cl_status(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

static void cl_event(tZIVO_CONN_ID owner, tZIVO_MSG_ID id, UINT8 *p_rec, UINT16 len) {
  zivo_sv_ble_send_evt(owner, id, p_rec, len);
}

/* The connection block of a connection of one of the module's own registrations; NULL for an
 * unknown connection or another module's, which the module's owner must not reach. */
static tBTA_GATTC_CLCB *cl_find_conn(UINT16 conn_id) {
  if (!zivo_sv_ble_own_conn(conn_id))
    return NULL;
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL)
    APPL_TRACE_ERROR("zivo_sv_ble_cl: unknown conn_id %d", conn_id);
  return p_clcb;
}

/* Whether the connection or client id a request names belongs to one of the module's own
 * registrations. 1708 and 1723 name none; a cache load (1721) answers the load the attribute
 * cache asked of the owner for whichever connection, its peer's address checked in the stack
 * task. Requests run in the stack task are checked there again, against what the stack task
 * holds when they run. */
static BOOLEAN cl_names_own(tZIVO_MSG_ID id, const UINT8 *p) {
  switch (id) {
    case ZIVO_BLE_CL_MSGID_REGISTER_CMD:
    case ZIVO_BLE_CL_MSGID_REFRESH_CMD:
    case ZIVO_BLE_CL_MSGID_CACHE_LOAD_CMD:
      return TRUE;
    case ZIVO_BLE_CL_MSGID_DEREGISTER_CMD:
    case ZIVO_BLE_CL_MSGID_OPEN_CMD:
    case ZIVO_BLE_CL_MSGID_NOTIFREG_CMD:
    case ZIVO_BLE_CL_MSGID_NOTIFDEREG_CMD:
      return zivo_sv_ble_own_gatt_if(p[0]);
    default:
      return zivo_sv_ble_own_conn(cl_get16(p));
  }
}

/* ---- stack task: work on a copy of the request ---- */

/* The status a request's reply carries once the GATT client module was asked: a request that no
 * buffer carried is never answered by an event, so the client hears 1602 at once. */
static tZIVO_STATUS cl_posted(BOOLEAN posted) {
  return posted ? ZIVO_SUCCESS : ZIVO_BLE_NO_RESOURCES;
}

/* The registration of a client id when it is one of this module's; NULL for an unknown id, one
 * that another module registered, or one a departed owner left, which the module's owner must
 * not reach. */
static tBTA_GATTC_RCB *cl_own_regcb(tBTA_GATTC_IF client_if) {
  tBTA_GATTC_RCB *p_rcb = bta_gattc_cl_get_regcb(client_if);
  return p_rcb != NULL && p_rcb->p_cback == zivo_sv_ble_cl_cback && !zivo_sv_ble_is_left(client_if)
             ? p_rcb
             : NULL;
}

/* A registration whose deregistration finds no buffer is marked left: no owner reaches it, and
 * the next owner's enable (or disable) asks its deregistration again; the mark goes with the
 * deregistration's report. One whose deregistration is under way is not asked twice. */
void zivo_sv_ble_cl_deregister_all(void) {
  for (auto &rcb : bta_gattc_cb.cl_rcb)
    if (rcb.in_use && rcb.p_cback == zivo_sv_ble_cl_cback && !rcb.dereg_pending &&
        !BTA_GATTC_AppDeregister(rcb.client_if))
      zivo_sv_ble_set_left(rcb.client_if, TRUE);
}

static void zivo_sv_ble_cl_dereg_exec_cback(void *p_param) {
  UINT8 *p = zivo_sv_ble_exec_rec(p_param);
  tZIVO_STATUS status = ZIVO_BAD_PARAM;
  if (cl_own_regcb(p[0]) != NULL) {
    status = cl_posted(BTA_GATTC_AppDeregister(p[0]));
  } else {
    APPL_TRACE_ERROR("zivo_sv_ble_cl_dereg_exec_cback: client_if %d not the module's", p[0]);
  }
  zivo_sv_ble_status_to(zivo_sv_ble_exec_conn(p_param), ZIVO_BLE_CL_MSGID_DEREGISTER_CMD, status);
  GKI_freebuf(p_param);
}

static void zivo_sv_ble_cl_open_exec_cback(void *p_param) {
  UINT8 *p = zivo_sv_ble_exec_rec(p_param);
  tZIVO_STATUS status = ZIVO_BAD_PARAM;
  if (cl_own_regcb(p[0]) != NULL) {
    BD_ADDR bda;
    memcpy(bda, p + 1, BD_ADDR_LEN);
    status = cl_posted(BTA_GATTC_Open(p[0], bda, p[7], BTA_TRANSPORT_LE));
  } else {
    APPL_TRACE_ERROR("zivo_sv_ble_cl_open_exec_cback: client_if %d not registered", p[0]);
  }
  zivo_sv_ble_status_to(zivo_sv_ble_exec_conn(p_param), ZIVO_BLE_CL_MSGID_OPEN_CMD, status);
  GKI_freebuf(p_param);
}

static void zivo_sv_ble_cl_close_exec_cback(void *p_param) {
  UINT16 conn_id = cl_get16(zivo_sv_ble_exec_rec(p_param));
  tZIVO_STATUS status = ZIVO_BAD_PARAM;
  if (cl_find_conn(conn_id) != NULL)
    status = cl_posted(BTA_GATTC_Close(conn_id));
  zivo_sv_ble_status_to(zivo_sv_ble_exec_conn(p_param), ZIVO_BLE_CL_MSGID_CLOSE_CMD, status);
  GKI_freebuf(p_param);
}

static void zivo_sv_ble_cl_read_exec_cback(void *p_param) {
  UINT8 *p = zivo_sv_ble_exec_rec(p_param);
  UINT16 conn_id = cl_get16(p);
  tZIVO_STATUS status = ZIVO_BAD_PARAM;
  if (cl_find_conn(conn_id) != NULL) {
    UINT8 auth_req = p[132];
    if (p[133] == 1) {
      tBTA_GATTC_CHAR_DESCR_ID descr_id;
      if (cl_get_descr_id(p + 56, &descr_id))
        status = cl_posted(BTA_GATTC_ReadCharDescr(conn_id, &descr_id, auth_req));
    } else {
      tBTA_GATTC_CHAR_ID char_id;
      if (cl_get_char_id(p + 4, &char_id))
        status = cl_posted(BTA_GATTC_ReadCharacteristic(conn_id, &char_id, auth_req));
    }
  }
  zivo_sv_ble_status_to(zivo_sv_ble_exec_conn(p_param), ZIVO_BLE_CL_MSGID_READ_CMD, status);
  GKI_freebuf(p_param);
}

/* A prepared write carries no offset in the request: it always writes at offset 0. */
static void zivo_sv_ble_cl_write_exec_cback(void *p_param) {
  UINT8 *p = zivo_sv_ble_exec_rec(p_param);
  UINT16 conn_id = cl_get16(p);
  tZIVO_STATUS status = ZIVO_BAD_PARAM;
  if (cl_find_conn(conn_id) != NULL) {
    UINT8 write_type = p[56];
    UINT16 len = cl_get16(p + 58);
    UINT8 *p_value = p + 60;
    UINT8 auth_req = p[315];
    BOOLEAN descr = p[392] == 1, is_prep = p[393] == 1, exec_write = p[394] == 1;
    tBTA_GATTC_CHAR_ID char_id;
    tBTA_GATTC_CHAR_DESCR_ID descr_id;
    if (is_prep || !exec_write) {
      BOOLEAN ok = descr ? cl_get_descr_id(p + 316, &descr_id) : cl_get_char_id(p + 4, &char_id);
      if (ok) {
        BOOLEAN posted;
        if (is_prep && descr) {
          posted = BTA_GATTC_PrepareWriteDescr(conn_id, &descr_id, 0, len, p_value, auth_req);
        } else if (is_prep) {
          posted = BTA_GATTC_PrepareWrite(conn_id, &char_id, 0, len, p_value, auth_req);
        } else if (descr) {
          tBTA_GATT_UNFMT data = {len, p_value};
          posted = BTA_GATTC_WriteCharDescr(conn_id, &descr_id, write_type, &data, auth_req);
        } else {
          posted = BTA_GATTC_WriteCharValue(conn_id, &char_id, write_type, len, p_value, auth_req);
        }
        status = cl_posted(posted);
      }
    } else {
      status = cl_posted(BTA_GATTC_ExecuteWrite(conn_id, p[395]));
    }
  }
  zivo_sv_ble_status_to(zivo_sv_ble_exec_conn(p_param), ZIVO_BLE_CL_MSGID_WRITE_CMD, status);
  GKI_freebuf(p_param);
}

/* The owner's answer to a cache load request: up to 10 stored records for the connection's
 * peer; "more" asks the GATT client module to request the next batch. */
static void zivo_sv_ble_cl_cache_load_exec_cback(void *p_param) {
  UINT8 *p = zivo_sv_ble_exec_rec(p_param);
  UINT16 more = cl_get16(p), num_attr = cl_get16(p + 2), conn_id = cl_get16(p + 6);
  BD_ADDR bda;
  memcpy(bda, p + 8, BD_ADDR_LEN);
  tZIVO_STATUS status = ZIVO_BAD_PARAM;
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL || bdcmp(p_clcb->bda, bda) != 0) {
    APPL_TRACE_ERROR("zivo_sv_ble_cl_cache_load_exec_cback: no connection %d to that peer",
                     conn_id);
  } else if (num_attr > BTA_GATTC_NV_LOAD_MAX) {
    APPL_TRACE_ERROR("zivo_sv_ble_cl_cache_load_exec_cback: %d records", num_attr);
  } else {
    tBTA_GATTC_NV_ATTR attr[BTA_GATTC_NV_LOAD_MAX];
    tBTA_GATT_STATUS load_status = more != 0 ? BTA_GATT_MORE : BTA_GATT_OK;
    for (UINT16 i = 0; i < num_attr; i++) {
      /* A record with a UUID length the cache cannot hold fails the load: the peer is then
       * discovered. */
      if (!cl_get_nv_attr(p + 16 + i * CL_NV_ATTR_SIZE, &attr[i]))
        load_status = BTA_GATT_ERROR;
    }
    bta_gattc_ci_cache_load(bda, BTA_GATTC_CI_CACHE_LOAD_EVT, num_attr, attr, load_status, conn_id);
    status = ZIVO_SUCCESS;
  }
  zivo_sv_ble_status_to(zivo_sv_ble_exec_conn(p_param), ZIVO_BLE_CL_MSGID_CACHE_LOAD_CMD, status);
  GKI_freebuf(p_param);
}

/* ---- server task: requests ---- */

/* 1715 to 1718: the synchronous cache queries, whose replies carry the query's status. */
static void cl_char_query(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p) {
  UINT8 rsp[CL_CHAR_RSP_SIZE];
  memset(rsp, 0, sizeof(rsp));
  UINT16 conn_id = cl_get16(p);
  tBTA_GATTC_CHAR_ID start, result;
  tBTA_GATT_SRVC_ID srvc_id;
  tBT_UUID cond;
  UINT8 property = 0;
  memset(&result, 0, sizeof(result));
  tZIVO_STATUS status;
  if (id == ZIVO_BLE_CL_MSGID_GET_FIRST_CHAR_CMD) {
    if (!cl_get_srvc_id(p + 4, &srvc_id) || !cl_get_uuid(p + 32, &cond))
      status = ZIVO_BAD_PARAM;
    else
      status =
          BTA_GATTC_GetFirstChar(conn_id, &srvc_id, cond.len ? &cond : NULL, &result, &property);
  } else {
    if (!cl_get_char_id(p + 4, &start) || !cl_get_uuid(p + 56, &cond))
      status = ZIVO_BAD_PARAM;
    else
      status = BTA_GATTC_GetNextChar(conn_id, &start, cond.len ? &cond : NULL, &result, &property);
  }
  cl_put16(rsp, status);
  if (status == BTA_GATT_OK) {
    cl_put_char_id(rsp + 4, &result);
    rsp[56] = property;
  }
  zivo_sv_send_control_data_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), rsp,
                                      sizeof(rsp));
}

static void cl_descr_query(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p) {
  UINT8 rsp[CL_DESCR_RSP_SIZE];
  memset(rsp, 0, sizeof(rsp));
  UINT16 conn_id = cl_get16(p);
  tBTA_GATTC_CHAR_ID char_id;
  tBTA_GATTC_CHAR_DESCR_ID start, result;
  tBT_UUID cond;
  memset(&result, 0, sizeof(result));
  tZIVO_STATUS status;
  if (id == ZIVO_BLE_CL_MSGID_GET_FIRST_CHAR_DESCR_CMD) {
    if (!cl_get_char_id(p + 4, &char_id) || !cl_get_uuid(p + 56, &cond))
      status = ZIVO_BAD_PARAM;
    else
      status = BTA_GATTC_GetFirstCharDescr(conn_id, &char_id, cond.len ? &cond : NULL, &result);
  } else {
    if (!cl_get_descr_id(p + 4, &start) || !cl_get_uuid(p + 80, &cond))
      status = ZIVO_BAD_PARAM;
    else
      status = BTA_GATTC_GetNextCharDescr(conn_id, &start, cond.len ? &cond : NULL, &result);
  }
  cl_put16(rsp, status);
  if (status == BTA_GATT_OK)
    cl_put_descr_id(rsp + 4, &result);
  zivo_sv_send_control_data_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), rsp,
                                      sizeof(rsp));
}

static void cl_register(tZIVO_CLIENT_NB client, UINT8 *p) {
  tBT_UUID uuid;
  if (!cl_get_uuid(p, &uuid)) {
    zivo_sv_ble_reg_refused(client, ZIVO_BLE_CL_MSGID_REGISTER_CMD, ZIVO_BAD_PARAM);
    return;
  }
  /* The reply follows when the GATT client module reports the registration; one that no buffer
   * carried is never reported, so answered now. */
  if (BTA_GATTC_AppRegister(&uuid, zivo_sv_ble_cl_cback) != BTA_SUCCESS)
    zivo_sv_ble_reg_refused(client, ZIVO_BLE_CL_MSGID_REGISTER_CMD, ZIVO_BLE_NO_RESOURCES);
}

/* 1714: all services when the filter is empty or the 16-bit UUID 0; else that service. */
static tZIVO_STATUS cl_search(UINT8 *p) {
  tBT_UUID uuid;
  if (!cl_get_uuid(p + 4, &uuid))
    return ZIVO_BAD_PARAM;
  BOOLEAN any = uuid.len == 0 || (uuid.len == LEN_UUID_16 && uuid.uu.uuid16 == 0);
  return cl_posted(BTA_GATTC_ServiceSearchRequest(cl_get16(p), any ? NULL : &uuid));
}

static tZIVO_STATUS cl_notif_reg(tZIVO_MSG_ID id, UINT8 *p) {
  tBTA_GATTC_CHAR_ID char_id;
  if (!cl_get_char_id(p + 4, &char_id))
    return ZIVO_BAD_PARAM;
  BD_ADDR bda;
  memcpy(bda, p + 56, BD_ADDR_LEN);
  tBTA_GATT_STATUS st = id == ZIVO_BLE_CL_MSGID_NOTIFREG_CMD
                            ? BTA_GATTC_RegisterForNotifications(p[0], bda, &char_id)
                            : BTA_GATTC_DeregisterForNotifications(p[0], bda, &char_id);
  return st == BTA_GATT_OK ? ZIVO_SUCCESS : ZIVO_BLE_CL_REG_FAILED;
}

void zivo_sv_ble_cl_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_ble_cl_hdlr: msg=%d len=%d", id, length);
  if (!cl_names_own(id, p)) {
    /* Refused with nothing sent; the cache queries' replies keep their record. */
    UINT8 rsp[CL_DESCR_RSP_SIZE];
    memset(rsp, 0, sizeof(rsp));
    cl_put16(rsp, ZIVO_BAD_PARAM);
    UINT16 len = 2;
    if (id == ZIVO_BLE_CL_MSGID_GET_FIRST_CHAR_CMD || id == ZIVO_BLE_CL_MSGID_GET_NEXT_CHAR_CMD)
      len = CL_CHAR_RSP_SIZE;
    else if (id == ZIVO_BLE_CL_MSGID_GET_FIRST_CHAR_DESCR_CMD ||
             id == ZIVO_BLE_CL_MSGID_GET_NEXT_CHAR_DESCR_CMD)
      len = CL_DESCR_RSP_SIZE;
    zivo_sv_send_control_data_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), rsp, len);
    return;
  }
  tZIVO_STATUS status = ZIVO_SUCCESS;
  switch (id) {
    case ZIVO_BLE_CL_MSGID_REGISTER_CMD:
      cl_register(client, p);
      return;
    case ZIVO_BLE_CL_MSGID_DEREGISTER_CMD:
      zivo_sv_ble_exec(client, id, zivo_sv_ble_cl_dereg_exec_cback, p, 1);
      return;
    case ZIVO_BLE_CL_MSGID_OPEN_CMD:
      zivo_sv_ble_exec(client, id, zivo_sv_ble_cl_open_exec_cback, p, CL_OPEN_REQ_SIZE);
      return;
    case ZIVO_BLE_CL_MSGID_CLOSE_CMD:
      zivo_sv_ble_exec(client, id, zivo_sv_ble_cl_close_exec_cback, p, 2);
      return;
    case ZIVO_BLE_CL_MSGID_READ_CMD:
      zivo_sv_ble_exec(client, id, zivo_sv_ble_cl_read_exec_cback, p, CL_READ_REQ_SIZE);
      return;
    case ZIVO_BLE_CL_MSGID_WRITE_CMD:
      /* The value field holds 255 bytes: a longer length is refused, nothing written. */
      if (cl_get16(p + 58) > CL_WRITE_VALUE_MAX) {
        APPL_TRACE_ERROR("zivo_sv_ble_cl_hdlr: write len %d too long", cl_get16(p + 58));
        status = ZIVO_BAD_PARAM;
        break;
      }
      zivo_sv_ble_exec(client, id, zivo_sv_ble_cl_write_exec_cback, p, CL_WRITE_REQ_SIZE);
      return;
    case ZIVO_BLE_CL_MSGID_SEARCH_CMD:
      status = cl_search(p);
      break;
    case ZIVO_BLE_CL_MSGID_GET_FIRST_CHAR_CMD:
    case ZIVO_BLE_CL_MSGID_GET_NEXT_CHAR_CMD:
      cl_char_query(client, id, p);
      return;
    case ZIVO_BLE_CL_MSGID_GET_FIRST_CHAR_DESCR_CMD:
    case ZIVO_BLE_CL_MSGID_GET_NEXT_CHAR_DESCR_CMD:
      cl_descr_query(client, id, p);
      return;
    case ZIVO_BLE_CL_MSGID_NOTIFREG_CMD:
    case ZIVO_BLE_CL_MSGID_NOTIFDEREG_CMD:
      status = cl_notif_reg(id, p);
      break;
    case ZIVO_BLE_CL_MSGID_CACHE_LOAD_CMD:
      zivo_sv_ble_exec(client, id, zivo_sv_ble_cl_cache_load_exec_cback, p, CL_CACHE_LOAD_REQ_SIZE);
      return;
    case ZIVO_BLE_CL_MSGID_INDCONF_CMD: {
      tBTA_GATTC_CHAR_ID char_id;
      if (cl_get_char_id(p + 4, &char_id))
        status = cl_posted(BTA_GATTC_SendIndConfirm(cl_get16(p), &char_id));
      else
        status = ZIVO_BAD_PARAM;
      break;
    }
    case ZIVO_BLE_CL_MSGID_REFRESH_CMD: {
      BD_ADDR bda;
      memcpy(bda, p, BD_ADDR_LEN);
      status = cl_posted(BTA_GATTC_Refresh(bda));
      break;
    }
    case ZIVO_BLE_CL_MSGID_CFG_MTU_CMD:
      status = cl_posted(BTA_GATTC_ConfigureMTU(cl_get16(p), cl_get16(p + 2)));
      break;
    default:
      status = ZIVO_MSG_ID_NOT_SUPPORTED;
      break;
  }
  cl_status(client, id, status);
}

/* ---- stack task: the GATT client module's events ---- */

/* A read result points at its value: the value is copied here, at most 600 bytes, into the
 * client's read record, which the server task sends as it stands. */
static void cl_forward_read(tBTA_GATTC_EVT event, tBTA_GATTC_READ *p_read) {
  UINT8 rec[CL_READ_MSG_SIZE];
  memset(rec, 0, sizeof(rec));
  cl_put16(rec, p_read->status);
  cl_put16(rec + 2, p_read->conn_id);
  cl_put_srvc_id(rec + 4, &p_read->srvc_id);
  cl_put_gatt_id(rec + 32, &p_read->char_id);
  cl_put_gatt_id(rec + 56, &p_read->descr_type);
  if (p_read->status == BTA_GATT_OK && p_read->p_value != NULL) {
    UINT16 len = p_read->p_value->unformat.len;
    if (len > CL_VALUE_MAX) {
      APPL_TRACE_WARNING("zivo_sv_ble_cl_cback: read value of %d bytes cut to %d", len,
                         CL_VALUE_MAX);
      len = CL_VALUE_MAX;
    }
    if (p_read->p_value->unformat.p_value == NULL)
      len = 0;
    cl_put16(rec + CL_READ_OFF_LEN, len);
    if (len)
      memcpy(rec + CL_READ_OFF_VALUE, p_read->p_value->unformat.p_value, len);
  }
  zivo_sv_ble_forward(ZIVO_SV_MODULE_BLE_CL, event, rec, sizeof(rec));
}

void zivo_sv_ble_cl_cback(tBTA_GATTC_EVT event, tBTA_GATTC *p_data) {
  APPL_TRACE_DEBUG("zivo_sv_ble_cl_cback: e=%d", event);
  if (p_data == NULL)
    return;
  /* What a left registration reports is no owner's; its deregistration takes the mark off. */
  if (event == BTA_GATTC_DEREG_EVT && zivo_sv_ble_is_left(p_data->reg_oper.client_if)) {
    if (p_data->reg_oper.status == BTA_GATT_OK)
      zivo_sv_ble_set_left(p_data->reg_oper.client_if, FALSE);
    return;
  }
  if ((event == BTA_GATTC_OPEN_EVT && zivo_sv_ble_is_left(p_data->open.client_if)) ||
      (event == BTA_GATTC_CLOSE_EVT && zivo_sv_ble_is_left(p_data->close.client_if)))
    return;
  if (event == BTA_GATTC_READ_CHAR_EVT || event == BTA_GATTC_READ_DESCR_EVT) {
    cl_forward_read(event, &p_data->read);
    return;
  }
  zivo_sv_ble_forward(ZIVO_SV_MODULE_BLE_CL, event, p_data, sizeof(*p_data));
}

/* ---- server task: events to the owner ---- */

/* A load request that nobody can answer is failed at once, so the GATT client module discovers
 * the peer instead of waiting until the link closes. */
static void cl_cache_load_evt(tZIVO_CONN_ID owner, UINT8 *p, UINT16 length) {
  if (length < ZIVO_BLE_CL_CACHE_LOAD_MSG_SIZE)
    return;
  if (zivo_sv_ble_send_evt(owner, ZIVO_BLE_CL_MSGID_CACHE_LOAD_EVT, p,
                           ZIVO_BLE_CL_CACHE_LOAD_MSG_SIZE) == ZIVO_SUCCESS)
    return;
  APPL_TRACE_WARNING("zivo_sv_bta_ble_cl_evt_hdlr: cache load with no owner: failed");
  BD_ADDR bda;
  memcpy(bda, p + 4, BD_ADDR_LEN);
  bta_gattc_ci_cache_load(bda, BTA_GATTC_CI_CACHE_LOAD_EVT, 0, NULL, BTA_GATT_ERROR, cl_get16(p));
}

static void cl_gattc_evt(tZIVO_CONN_ID owner, UINT16 event, const tBTA_GATTC *p_evt) {
  UINT8 rec[CL_NOTIF_MSG_SIZE];
  memset(rec, 0, sizeof(rec));
  switch (event) {
    case BTA_GATTC_REG_EVT:
      cl_put16(rec, p_evt->reg_oper.status);
      rec[2] = p_evt->reg_oper.client_if;
      zivo_sv_send_control_data_to_conn(
          owner, (tZIVO_MSG_ID)(ZIVO_BLE_CL_MSGID_REGISTER_CMD | ZIVO_MSGID_REPLY), rec, 4);
      break;
    case BTA_GATTC_DEREG_EVT:
      cl_put16(rec, p_evt->reg_oper.status);
      rec[2] = p_evt->reg_oper.client_if;
      cl_event(owner, ZIVO_BLE_CL_MSGID_DEREGISTER_EVT, rec, 4);
      break;
    case BTA_GATTC_OPEN_EVT:
      cl_put16(rec, p_evt->open.status);
      cl_put16(rec + 2, p_evt->open.conn_id);
      rec[4] = p_evt->open.client_if;
      memcpy(rec + 5, p_evt->open.remote_bda, BD_ADDR_LEN);
      cl_event(owner, ZIVO_BLE_CL_MSGID_OPEN_EVT, rec, 12);
      break;
    case BTA_GATTC_CLOSE_EVT:
      cl_put16(rec, p_evt->close.status);
      cl_put16(rec + 2, p_evt->close.conn_id);
      rec[4] = p_evt->close.client_if;
      memcpy(rec + 5, p_evt->close.remote_bda, BD_ADDR_LEN);
      cl_put16(rec + 12, p_evt->close.reason);
      cl_event(owner, ZIVO_BLE_CL_MSGID_CLOSE_EVT, rec, 14);
      break;
    case BTA_GATTC_WRITE_CHAR_EVT:
    case BTA_GATTC_WRITE_DESCR_EVT:
    case BTA_GATTC_PREP_WRITE_EVT:
      cl_put16(rec, p_evt->write.conn_id);
      cl_put16(rec + 2, p_evt->write.status);
      cl_put_srvc_id(rec + 4, &p_evt->write.srvc_id);
      cl_put_gatt_id(rec + 32, &p_evt->write.char_id);
      cl_put_gatt_id(rec + 56, &p_evt->write.descr_type);
      cl_event(owner, ZIVO_BLE_CL_MSGID_WRITE_EVT, rec, CL_WRITE_MSG_SIZE);
      break;
    case BTA_GATTC_SEARCH_CMPL_EVT:
      cl_put16(rec, p_evt->search_cmpl.status);
      cl_put16(rec + 2, p_evt->search_cmpl.conn_id);
      cl_event(owner, ZIVO_BLE_CL_MSGID_SEARCH_CMPL_EVT, rec, 4);
      break;
    case BTA_GATTC_SEARCH_RES_EVT:
      cl_put16(rec, p_evt->srvc_res.conn_id);
      cl_put_srvc_id(rec + 4, &p_evt->srvc_res.service_uuid);
      cl_event(owner, ZIVO_BLE_CL_MSGID_SEARCH_RES_EVT, rec, CL_SEARCH_RES_MSG_SIZE);
      break;
    case BTA_GATTC_NOTIF_EVT: {
      UINT16 len = p_evt->notify.len > CL_VALUE_MAX ? CL_VALUE_MAX : p_evt->notify.len;
      cl_put16(rec, p_evt->notify.conn_id);
      memcpy(rec + 2, p_evt->notify.bda, BD_ADDR_LEN);
      cl_put_char_id(rec + 8, &p_evt->notify.char_id);
      cl_put_gatt_id(rec + 60, &p_evt->notify.descr_type);
      cl_put16(rec + 84, len);
      memcpy(rec + 86, p_evt->notify.value, len);
      rec[686] = p_evt->notify.is_notify;
      cl_event(owner, ZIVO_BLE_CL_MSGID_NOTIF_EVT, rec, CL_NOTIF_MSG_SIZE);
      break;
    }
    case BTA_GATTC_EXEC_EVT:
      cl_put16(rec, p_evt->exec_cmpl.status);
      cl_put16(rec + 2, p_evt->exec_cmpl.conn_id);
      cl_event(owner, ZIVO_BLE_CL_MSGID_EXEC_CMPL_EVT, rec, 4);
      break;
    case BTA_GATTC_CFG_MTU_EVT:
      cl_put16(rec, p_evt->cfg_mtu.status);
      cl_put16(rec + 2, p_evt->cfg_mtu.conn_id);
      cl_put16(rec + 4, p_evt->cfg_mtu.mtu);
      cl_event(owner, ZIVO_BLE_CL_MSGID_CFG_MTU_EVT, rec, 6);
      break;
    case BTA_GATTC_CONGEST_EVT:
      cl_put16(rec, p_evt->congest.conn_id);
      rec[2] = p_evt->congest.congested;
      cl_event(owner, ZIVO_BLE_CL_MSGID_CONGEST_EVT, rec, 4);
      break;
    default:
      APPL_TRACE_DEBUG("zivo_sv_bta_ble_cl_evt_hdlr: event %d unsupported", event);
      break;
  }
}

void zivo_sv_bta_ble_cl_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_bta_ble_cl_evt_hdlr: e=%d len=%d", event, length);
  tZIVO_CONN_ID owner;
  if (!zivo_sv_ble_unstamp(&p_data, &length, &owner))
    return;
  UINT8 *p = (UINT8 *)p_data;
  switch (event) {
    case ZIVO_BLE_CL_CACHE_LOAD_EVT:
      cl_cache_load_evt(owner, p, length);
      return;
    case ZIVO_BLE_CL_CACHE_SAVE_EVT:
      if (length >= ZIVO_BLE_CL_CACHE_SAVE_MSG_SIZE)
        cl_event(owner, ZIVO_BLE_CL_MSGID_CACHE_SAVE_EVT, p, ZIVO_BLE_CL_CACHE_SAVE_MSG_SIZE);
      return;
    case BTA_GATTC_READ_CHAR_EVT:
    case BTA_GATTC_READ_DESCR_EVT:
      if (length >= CL_READ_MSG_SIZE)
        cl_event(owner, ZIVO_BLE_CL_MSGID_READ_EVT, p, CL_READ_MSG_SIZE);
      return;
    default:
      break;
  }
  if (length < sizeof(tBTA_GATTC))
    return;
  /* The forwarded copy may sit at any alignment in the message. */
  tBTA_GATTC evt;
  memcpy(&evt, p, sizeof(evt));
  cl_gattc_evt(owner, event, &evt);
}
