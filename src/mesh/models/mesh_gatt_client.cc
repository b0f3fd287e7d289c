/* The mesh GATT client (mesh_gatt_client.h): its start, the routing of advertising reports,
 * the proxy search and connection, PB-GATT for the remote provisioning server, and the GATT
 * registration whose callbacks become the client's events. */
#include "mesh/models/mesh_gatt_client.h"

#include <string.h>

#include "mesh/app/mesh_app_gatt.h"
#include "mesh/app/mesh_application.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/provisioning.h"
#include "mesh/models/remote_provision_server.h"
#include "mesh/provisioner/mesh_provisioner_local.h"
#include "stack/tavra/tavra_bt_api.h"

mesh_gatt_client_state_t mesh_gatt_client_state;
#define CL mesh_gatt_client_state

/* Client states. */
enum {
  GC_IDLE = 0,
  GC_PROXY_SEARCH = 1,
  GC_PB_GATT_DISCOVERY = 3,
  GC_PB_GATT_READY = 4,
  GC_FIND_NODE_IDENTITY = 5,
  GC_FIND_NETWORK_ID = 6,
  GC_PROXY_CONNECTING = 7,
  GC_PROXY_READY = 8,
};
#define GC_SCAN_SEARCH 0x02
/* discovery_state */
enum { GC_DISC_NONE, GC_DISC_SERVICES, GC_DISC_CHARS, GC_DISC_DESCRIPTORS, GC_DISC_CCCD_WRITTEN };

/* Seconds between connection attempts, attempts per request, advertising data looked at. */
#define GC_RETRY_TIME_S 11
#define GC_MAX_RETRIES 2
#define GC_ADV_DATA_MAX 62

/* ---- start ---- */

static void gc_send_connect_status(UINT16 addr, UINT8 connected) {
  if (CL.p_parent_callback == NULL)
    return;
  tavra_bt_mesh_connect_status_data_t d = {0, addr, connected, 1};
  CL.p_parent_callback(MESH_GATT_CLIENT_EVT_CONNECTION_STATUS, NULL, &d);
}

void mesh_gatt_client_scan(BOOLEAN start) {
  if (!mesh_config.gatt_client_only)
    return;
  tavra_bt_ble_observe(start, 0, mesh_adv_report);
  if (!start)
    tavra_bt_ble_set_scan_mode(0);
}

/* A provisioned start registers the client's GATT user, whose connections bring the proxy and
 * PB-GATT events; any other start removes it. */
void tavra_bt_mesh_client_init(tavra_bt_mesh_provision_client_callback_t callback,
                               tavra_bool_t is_provisioned) {
  if (tavra_is_timer_in_use(&CL.timer))
    tavra_stop_timer(&CL.timer);
  memset(&CL, 0, sizeof(CL));
  if (!is_provisioned) {
    tavra_bt_gatt_deregister_handler(mesh_gatt_client_event);
    return;
  }
  CL.p_parent_callback = callback;
  tavra_init_timer(&CL.timer, tavra_gatt_client_timeout, 0, TAVRA_SECONDS_TIMER);
  tavra_bt_gatt_register_handler(mesh_gatt_client_event);
  if (!mesh_config.gatt_client_only) {
    tavra_bt_ble_observe(FALSE, 0, NULL);
    tavra_bt_ble_observe(TRUE, 0, mesh_adv_report);
  }
}

/* Every report goes to the remote provisioning server first; what it does not keep goes to the
 * core (non-connectable adverts: network PDUs, beacons, PB-ADV) or to the proxy logic. */
void mesh_adv_report(tBTM_BLE_SCAN_RESULT *p_scan_result, UINT8 *p_adv_data) {
  if (p_scan_result == NULL || p_adv_data == NULL)
    return;
  /* The report's data lies in the observer's cache: a structure claiming more is not read. */
  if (p_adv_data[0] == 0 || p_adv_data[0] >= BTM_BLE_CACHE_ADV_DATA_MAX)
    return;
  if (tavra_bt_mesh_remote_provisioning_adv_packet(p_scan_result, p_adv_data))
    return;
  if (p_scan_result->ble_evt_type != BTM_BLE_NON_CONNECT_EVT) {
    tavra_bt_mesh_gatt_client_process_connectable_adv(p_scan_result->remote_bd_addr,
                                                      p_scan_result->ble_addr_type,
                                                      p_scan_result->rssi, p_adv_data);
    return;
  }
  tavra_bt_mesh_core_adv_packet(p_scan_result->rssi, p_adv_data);
}

/* ---- proxy search and connection ---- */

/* Starts the connection to a found proxy; a start that fails is retried from a later advert,
 * and the third failure ends the request. */
static void gc_start_connection(const UINT8 *bd_addr, UINT8 addr_type) {
  const UINT8 prev_state = CL.state;
  CL.state = GC_PROXY_CONNECTING;
  CL.scan_state &= (UINT8)~GC_SCAN_SEARCH;
  memcpy(CL.connecting_bdaddr, bd_addr, 6);
  if (tavra_is_timer_in_use(&CL.timer))
    tavra_stop_timer(&CL.timer);
  tavra_bt_mesh_core_stop_advert();
  mesh_gatt_client_scan(FALSE);
  if (tavra_bt_gatt_le_connect(CL.connecting_bdaddr, addr_type, 2, TRUE))
    return;
  CL.num_retries++;
  if (CL.num_retries > GC_MAX_RETRIES) {
    CL.state = GC_IDLE;
    gc_send_connect_status(CL.connecting_addr, 0);
    return;
  }
  CL.scan_state |= GC_SCAN_SEARCH;
  CL.state = prev_state;
  tavra_start_timer(&CL.timer, GC_RETRY_TIME_S);
  mesh_gatt_client_scan(TRUE);
}

void tavra_bt_mesh_gatt_client_process_connectable_adv(const UINT8 *bd_addr, UINT8 addr_type,
                                                       INT8 rssi, const UINT8 *p_adv_data) {
  if (bd_addr == NULL || p_adv_data == NULL)
    return;
  if (!(CL.state == GC_FIND_NODE_IDENTITY || CL.state == GC_FIND_NETWORK_ID ||
        (CL.state == GC_PROXY_SEARCH && (CL.scan_state & GC_SCAN_SEARCH))))
    return;
  BOOLEAN flags = FALSE, proxy_listed = FALSE, prov_listed = FALSE;
  const UINT8 *p_svc = NULL;
  UINT8 svc_len = 0;
  if (p_adv_data[0] == 0)
    return;
  /* AD structures within the first 62 octets; one that runs past them ends the walk. */
  for (UINT16 i = 0; i < GC_ADV_DATA_MAX && p_adv_data[i] != 0;) {
    const UINT8 len = p_adv_data[i];
    if (i + 1u + len > GC_ADV_DATA_MAX)
      break;
    const UINT8 type = p_adv_data[i + 1];
    const UINT8 *v = p_adv_data + i + 2;
    const UINT8 vlen = (UINT8)(len - 1);
    if (type == BTM_BLE_AD_TYPE_FLAG) {
      flags = TRUE;
    } else if ((type == BTM_BLE_AD_TYPE_16SRV_PART || type == BTM_BLE_AD_TYPE_16SRV_CMPL) &&
               vlen >= 2) {
      const UINT16 uuid = (UINT16)(v[0] | (v[1] << 8));
      if (uuid == MESH_UUID_PROXY_SERVICE)
        proxy_listed = TRUE;
      else if (uuid == MESH_UUID_PROVISIONING_SERVICE)
        prov_listed = TRUE;
    } else if (type == BTM_BLE_AD_TYPE_SERVICE_DATA && vlen >= 2) {
      const UINT16 uuid = (UINT16)(v[0] | (v[1] << 8));
      if ((uuid == MESH_UUID_PROXY_SERVICE && proxy_listed) ||
          (uuid == MESH_UUID_PROVISIONING_SERVICE && prov_listed)) {
        p_svc = v;
        svc_len = vlen;
      }
    }
    i = (UINT16)(i + 1 + len);
  }
  if (!flags || !proxy_listed || p_svc == NULL || svc_len < 3 ||
      (UINT16)(p_svc[0] | (p_svc[1] << 8)) != MESH_UUID_PROXY_SERVICE)
    return;
  const UINT8 id_type = p_svc[2];
  if (id_type == 0x01) {
    if (CL.state != GC_PROXY_SEARCH && CL.state != GC_FIND_NODE_IDENTITY)
      return;
    if (!tavra_bt_mesh_core_check_node_identity(CL.connecting_addr, p_svc, svc_len, NULL))
      return;
    mesh_gatt_client_scan(FALSE);
    gc_start_connection(bd_addr, addr_type);
  } else if (id_type == 0x00) {
    if (svc_len < 11 || CL.state == GC_FIND_NODE_IDENTITY)
      return;
    UINT16 net_key_idx = 0;
    if (!tavra_bt_mesh_core_is_valid_network_id(p_svc + 3, &net_key_idx))
      return;
    if (CL.state == GC_PROXY_SEARCH) {
      if (CL.p_parent_callback == NULL)
        return;
      tavra_bt_mesh_proxy_device_network_data_t d;
      memcpy(d.bd_addr, bd_addr, 6);
      d.bd_addr_type = addr_type;
      d.rssi = rssi;
      d.net_key_idx = net_key_idx;
      CL.p_parent_callback(MESH_GATT_CLIENT_EVT_PROXY_DEVICE_FOUND, NULL, &d);
    } else {
      gc_start_connection(bd_addr, addr_type);
    }
  }
}

void tavra_bt_mesh_client_search_proxy(UINT8 start) {
  if (start) {
    if (CL.scan_state & GC_SCAN_SEARCH)
      return;
    CL.scan_state |= GC_SCAN_SEARCH;
    CL.state = GC_PROXY_SEARCH;
    return;
  }
  CL.scan_state &= (UINT8)~GC_SCAN_SEARCH;
  if (CL.state == GC_PROXY_SEARCH)
    CL.state = GC_IDLE;
}

tavra_bool_t tavra_bt_mesh_client_proxy_connect(const tavra_bt_mesh_proxy_connect_data_t *p_data) {
  if (p_data == NULL)
    return FALSE;
  switch (p_data->connect_type) {
    case 0:
    case 1:
      CL.num_retries = 0;
      CL.scan_state |= GC_SCAN_SEARCH;
      CL.state = p_data->connect_type == 0 ? GC_FIND_NODE_IDENTITY : GC_FIND_NETWORK_ID;
      CL.connecting_addr = p_data->node_id;
      if (p_data->scan_duration != 0)
        tavra_start_timer(&CL.timer, p_data->scan_duration);
      mesh_gatt_client_scan(TRUE);
      return TRUE;
    case 2: {
      tavra_bt_mesh_core_stop_advert();
      mesh_gatt_client_scan(FALSE);
      BD_ADDR a;
      memcpy(a, p_data->bd_addr, 6);
      if (!tavra_bt_gatt_le_connect(a, p_data->bd_addr_type, 2, TRUE))
        return FALSE;
      memcpy(CL.connecting_bdaddr, p_data->bd_addr, 6);
      CL.state = GC_PROXY_CONNECTING;
      return TRUE;
    }
    default:
      return TRUE;
  }
}

/* While looking for a node (or, for a search by network ID, treated the same) with no connection
 * up, the attempt is cancelled; otherwise the connection is closed and the GATT events follow. */
tavra_bool_t tavra_bt_mesh_client_proxy_disconnect(void) {
  if ((CL.state == GC_FIND_NODE_IDENTITY || CL.state == GC_FIND_NETWORK_ID ||
       CL.state == GC_PROXY_CONNECTING) &&
      CL.conn_id == 0) {
    mesh_gatt_client_scan(FALSE);
    CL.state = GC_IDLE;
    if (tavra_is_timer_in_use(&CL.timer))
      tavra_stop_timer(&CL.timer);
    return tavra_bt_gatt_cancel_connect(CL.connecting_bdaddr, TRUE);
  }
  return tavra_bt_gatt_disconnect(CL.conn_id) == GATT_SUCCESS;
}

tavra_bool_t mesh_gatt_client_local_device_set(
    const tavra_bt_mesh_local_device_set_data_t *p_data) {
  tavra_bt_mesh_client_proxy_disconnect();
  return tavra_bt_mesh_provision_local_device_set(p_data);
}

void tavra_gatt_client_timeout(uintptr_t param) {
  if (CL.state != GC_FIND_NODE_IDENTITY && CL.state != GC_FIND_NETWORK_ID)
    return;
  mesh_gatt_client_scan(FALSE);
  CL.state = GC_IDLE;
  tavra_bt_gatt_cancel_connect(CL.connecting_bdaddr, TRUE);
  gc_send_connect_status(CL.connecting_addr, 0);
}

/* ---- GATT events ---- */

static BOOLEAN gc_uuid16(const tBT_UUID *p, UINT16 *p_uuid) {
  if (p->len != LEN_UUID_16)
    return FALSE;
  *p_uuid = p->uu.uuid16;
  return TRUE;
}

/* A discovery or write the client could not carry on with ends the connection: the peer is
 * not a usable proxy, and the application hears that it is not connected. */
static void gc_give_up(void) {
  tavra_bt_gatt_disconnect(CL.conn_id);
}

/* The next discovery step; one the GATT layer refuses (a range it cannot search, a busy
 * connection) would leave the client waiting for a completion that never comes. */
static void gc_discover(tGATT_DISC_TYPE type, UINT16 uuid, UINT16 s_handle, UINT16 e_handle) {
  if (tavra_bt_util_send_gatt_discover(CL.conn_id, type, uuid, s_handle, e_handle) == GATT_SUCCESS)
    return;
  CL.discovery_state = GC_DISC_NONE;
  gc_give_up();
}

/* The peer of a connection event is the device this client (or the remote provisioning
 * server through it) started a connection to. */
static BOOLEAN gc_is_connecting_peer(const tavra_bt_gatt_event_data_t *p) {
  return p->connection_status.bd_addr != NULL &&
         memcmp(p->connection_status.bd_addr, CL.connecting_bdaddr, 6) == 0;
}

/* Starts the MTU exchange; a refused one goes on with the default size. */
static void gc_configure_mtu(void) {
  if (tavra_bt_gatt_configure_mtu(CL.conn_id, MESH_GATT_CLIENT_MTU) == GATT_SUCCESS)
    return;
  CL.discovery_state = GC_DISC_SERVICES;
  gc_discover(GATT_DISC_SRVC_ALL, 0x2800, 0x0001, 0xFFFF);
}

static void gc_connection_status(const tavra_bt_gatt_event_data_t *p) {
  const UINT16 conn_id = p->connection_status.conn_id;
  if (p->connection_status.connected) {
    /* Other links of the node (a phone at its own GATT server) are none of the client's: only
     * the link to the device it started a connection to is taken, once. */
    if (CL.conn_id != 0)
      return;
    if (CL.state == GC_IDLE) {
      if (!tavra_bt_mesh_remote_provisioning_is_gatt_connecting(p->connection_status.bd_addr))
        return;
      memcpy(CL.connecting_bdaddr, p->connection_status.bd_addr, 6);
      CL.state = GC_PB_GATT_DISCOVERY;
    } else if ((CL.state != GC_PROXY_CONNECTING && CL.state != GC_PB_GATT_DISCOVERY) ||
               !gc_is_connecting_peer(p)) {
      return;
    }
    CL.discovery_state = GC_DISC_NONE;
    CL.conn_id = conn_id;
    CL.mtu = MESH_GATT_CLIENT_DEFAULT_WRITE_SIZE;
    CL.start_handle = CL.end_handle = 0;
    CL.data_in_handle = CL.data_in_value_handle = 0;
    CL.data_out_handle = CL.data_out_value_handle = CL.data_out_cccd_handle = 0;
    gc_configure_mtu();
    return;
  }
  /* Only this client's connection, or the one it is starting, concerns it. */
  const BOOLEAN ours =
      (CL.conn_id != 0 && conn_id == CL.conn_id) ||
      (CL.conn_id == 0 && CL.state == GC_PROXY_CONNECTING && gc_is_connecting_peer(p));
  if (!ours)
    return;
  gc_send_connect_status(CL.connecting_addr, 0);
  /* A search started while the proxy link was up changed the state: the core still holds the
   * link as its proxy connection and hears of its end all the same. */
  if (CL.state == GC_PROXY_READY ||
      (CL.conn_id != 0 && mesh_core_conn_id == CL.conn_id && mesh_core_connected_to_proxy))
    tavra_bt_mesh_core_connection_status(0, FALSE, 0, 0);
  else if (CL.state == GC_PB_GATT_DISCOVERY || CL.state == GC_PB_GATT_READY)
    tavra_bt_mesh_remote_provisioning_connection_state_changed(0,
                                                               (UINT8)p->connection_status.reason);
  /* The link is over, or never came up: the client waits for its next request. */
  if (CL.state == GC_PROXY_CONNECTING || CL.state == GC_PROXY_READY ||
      CL.state == GC_PB_GATT_DISCOVERY || CL.state == GC_PB_GATT_READY)
    CL.state = GC_IDLE;
  CL.discovery_state = GC_DISC_NONE;
  CL.conn_id = 0;
}

static void gc_operation_complete(const tavra_bt_gatt_event_data_t *p) {
  const tGATT_CL_COMPLETE *d = p->operation_complete.p_data;
  if (p->operation_complete.conn_id != CL.conn_id || CL.conn_id == 0)
    return;
  switch (p->operation_complete.op) {
    case GATTC_OPTYPE_CONFIG:
      if (p->operation_complete.status == GATT_SUCCESS && d != NULL && d->mtu >= 23) {
        CL.mtu = (UINT16)(d->mtu - 3);
        tavra_bt_mesh_core_set_gatt_mtu(d->mtu);
      }
      if (CL.discovery_state == GC_DISC_NONE) {
        CL.discovery_state = GC_DISC_SERVICES;
        gc_discover(GATT_DISC_SRVC_ALL, 0x2800, 0x0001, 0xFFFF);
      }
      break;
    case GATTC_OPTYPE_NOTIFICATION:
      if (d == NULL || d->att_value.handle != CL.data_out_value_handle || d->att_value.len == 0)
        break;
      if (CL.state == GC_PROXY_READY)
        tavra_bt_mesh_core_proxy_packet(d->att_value.value, d->att_value.len);
      else if (CL.state == GC_PB_GATT_READY)
        tavra_bt_mesh_core_provision_gatt_packet(TRUE, CL.conn_id, d->att_value.value,
                                                 d->att_value.len);
      break;
    case GATTC_OPTYPE_WRITE:
      if (CL.discovery_state != GC_DISC_CCCD_WRITTEN)
        break;
      /* Without notifications the peer can tell the client nothing. */
      if (p->operation_complete.status != GATT_SUCCESS) {
        CL.discovery_state = GC_DISC_NONE;
        gc_give_up();
        break;
      }
      if (CL.state == GC_PB_GATT_DISCOVERY) {
        CL.state = GC_PB_GATT_READY;
        tavra_bt_mesh_remote_provisioning_connection_state_changed(CL.conn_id, 0);
      } else if (CL.state == GC_PROXY_CONNECTING) {
        CL.state = GC_PROXY_READY;
        tavra_bt_mesh_core_connection_status(CL.conn_id, TRUE, CL.data_in_value_handle, CL.mtu);
        CL.connecting_addr = 0;
        gc_send_connect_status(0, 1);
      }
      break;
    default:
      break;
  }
}

static void gc_discovery_result(const tavra_bt_gatt_event_data_t *p) {
  const tGATT_DISC_RES *r = p->discovery_result.p_data;
  if (r == NULL || p->discovery_result.conn_id != CL.conn_id || CL.conn_id == 0)
    return;
  const BOOLEAN prov = CL.state == GC_PB_GATT_DISCOVERY;
  if (!prov && CL.state != GC_PROXY_CONNECTING)
    return;
  UINT16 uuid;
  switch (p->discovery_result.discovery_type) {
    case GATT_DISC_SRVC_ALL:
    case GATT_DISC_SRVC_BY_UUID:
      if (gc_uuid16(&r->group_value.service_type, &uuid) &&
          uuid == (prov ? MESH_UUID_PROVISIONING_SERVICE : MESH_UUID_PROXY_SERVICE)) {
        CL.start_handle = r->group_value.s_handle;
        CL.end_handle = r->group_value.e_handle;
      }
      break;
    case GATT_DISC_CHAR:
      if (!gc_uuid16(&r->dclr_value.char_uuid, &uuid))
        break;
      if (uuid == (prov ? MESH_UUID_PROVISIONING_DATA_IN : MESH_UUID_PROXY_DATA_IN)) {
        CL.data_in_handle = r->dclr_value.handle;
        CL.data_in_value_handle = r->dclr_value.val_handle;
      } else if (uuid == (prov ? MESH_UUID_PROVISIONING_DATA_OUT : MESH_UUID_PROXY_DATA_OUT)) {
        CL.data_out_handle = r->dclr_value.handle;
        CL.data_out_value_handle = r->dclr_value.val_handle;
      }
      break;
    case GATT_DISC_CHAR_DSCPT:
      if (gc_uuid16(&r->char_descr_info.type, &uuid) && uuid == MESH_UUID_CLIENT_CONFIG)
        CL.data_out_cccd_handle = r->char_descr_info.handle;
      break;
    default:
      break;
  }
}

static void gc_discovery_complete(const tavra_bt_gatt_event_data_t *p) {
  if (p->discovery_complete.conn_id != CL.conn_id || CL.conn_id == 0)
    return;
  if (CL.state != GC_PB_GATT_DISCOVERY && CL.state != GC_PROXY_CONNECTING)
    return;
  switch (CL.discovery_state) {
    case GC_DISC_SERVICES:
      if (CL.start_handle != 0 && CL.end_handle != 0) {
        CL.discovery_state = GC_DISC_CHARS;
        gc_discover(GATT_DISC_CHAR, 0, CL.start_handle, CL.end_handle);
      } else {
        gc_give_up();
      }
      break;
    case GC_DISC_CHARS:
      if (CL.data_in_handle != 0 && CL.data_in_value_handle != 0 && CL.data_out_handle != 0 &&
          CL.data_out_value_handle != 0) {
        CL.discovery_state = GC_DISC_DESCRIPTORS;
        const UINT16 e = CL.data_in_handle > CL.data_out_value_handle
                             ? (UINT16)(CL.data_in_handle - 1)
                             : CL.end_handle;
        gc_discover(GATT_DISC_CHAR_DSCPT, MESH_UUID_CLIENT_CONFIG,
                    (UINT16)(CL.data_out_value_handle + 1), e);
      } else {
        CL.discovery_state = GC_DISC_NONE;
        gc_give_up();
      }
      break;
    case GC_DISC_DESCRIPTORS:
      if (CL.data_out_cccd_handle != 0) {
        CL.discovery_state = GC_DISC_CCCD_WRITTEN;
        if (tavra_bt_util_set_gatt_client_config_descriptor(CL.conn_id, CL.data_out_cccd_handle,
                                                            0x0001) != GATT_SUCCESS) {
          CL.discovery_state = GC_DISC_NONE;
          gc_give_up();
        }
      } else {
        CL.discovery_state = GC_DISC_NONE;
        gc_give_up();
      }
      break;
    default:
      break;
  }
}

tGATT_STATUS mesh_gatt_client_event(tavra_bt_gatt_evt_t event, tavra_bt_gatt_event_data_t *p_data) {
  if (p_data == NULL)
    return TAVRA_BT_GATT_INVALID_PDU;
  switch (event) {
    case TAVRA_BT_GATT_CONNECTION_STATUS_EVT:
      gc_connection_status(p_data);
      return TAVRA_BT_GATT_INVALID_PDU;
    case TAVRA_BT_GATT_OPERATION_CPLT_EVT:
      gc_operation_complete(p_data);
      return TAVRA_BT_GATT_SUCCESS;
    case TAVRA_BT_GATT_DISCOVERY_RESULT_EVT:
      gc_discovery_result(p_data);
      return TAVRA_BT_GATT_SUCCESS;
    case TAVRA_BT_GATT_DISCOVERY_CPLT_EVT:
      gc_discovery_complete(p_data);
      return TAVRA_BT_GATT_SUCCESS;
    case TAVRA_BT_GATT_ATTRIBUTE_REQUEST_EVT:
      return TAVRA_BT_GATT_INVALID_HANDLE;
    default:
      return TAVRA_BT_GATT_INVALID_PDU;
  }
}

/* ---- an application with its own GATT handling ---- */

void tavra_bt_mesh_gatt_client_connection_state_changed(UINT16 conn_id, UINT16 mtu) {
  if (conn_id != 0) {
    CL.conn_id = conn_id;
    if (CL.state == GC_PROXY_CONNECTING || conn_id == 0xFFFF) {
      tavra_bt_mesh_core_connection_status(conn_id, TRUE, 0, (UINT16)(mtu > 3 ? mtu - 3 : 0));
      CL.state = GC_PROXY_READY;
      gc_send_connect_status(CL.connecting_addr, 1);
    }
    return;
  }
  if (CL.state == GC_PROXY_CONNECTING || CL.state == GC_PROXY_READY) {
    tavra_bt_mesh_core_connection_status(0, FALSE, 0, 0);
    CL.state = GC_IDLE;
    gc_send_connect_status(CL.connecting_addr, 0);
  }
  CL.discovery_state = GC_DISC_NONE;
  CL.conn_id = 0;
}

void mesh_client_proxy_data(const UINT8 *p_data, UINT16 len) {
  tavra_bt_mesh_core_proxy_packet(p_data, len);
}

void mesh_client_provisioning_data(UINT8 is_notification, const UINT8 *p_data, UINT16 len) {
  tavra_bt_mesh_core_provision_gatt_packet(is_notification, CL.conn_id, p_data, len);
}

/* ---- sending ---- */

void mesh_gatt_client_send(UINT16 conn_id, const UINT8 *packet, UINT32 len) {
  if (packet == NULL || len > GATT_MAX_ATTR_LEN)
    return;
  tavra_bt_gatt_value_t *v =
      (tavra_bt_gatt_value_t *)tavra_bt_get_buffer((UINT16)sizeof(tavra_bt_gatt_value_t));
  if (v == NULL)
    return;
  v->handle = CL.data_in_value_handle;
  v->offset = 0;
  v->len = (UINT16)len;
  v->auth_req = 0;
  memcpy(v->value, packet, len);
  tavra_bt_gatt_send_write(CL.conn_id, GATT_WRITE_NO_RSP, v);
  tavra_bt_free_buffer(v);
}

void mesh_provision_gatt_send(UINT16 conn_id, const UINT8 *packet, UINT32 len) {
  mesh_gatt_client_send(conn_id, packet, len);
}

tavra_result_t tavra_bt_mesh_client_vendor_data(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                                UINT16 len) {
  return tavra_bt_mesh_core_send(p_event, p_data, len, NULL);
}
