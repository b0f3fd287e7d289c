/* HID host over GATT: LE devices reached through the application layer's GATT client. It opens
 * the connection (direct or from the background list), secures it, discovers the HID service
 * (or rebuilds it from the report cache), configures notifications and the protocol mode, and
 * carries the application's transactions as GATT reads and writes. Every action is a row of
 * the HID host state machine and runs in the stack task. */
#include <string.h>

#include "bta/gatt/bta_gatt_api.h"
#include "bta/hh/bta_hh_int.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/srvc/srvc_api.h"

// These are 16-bit UUIDs assigned by the Bluetooth SIG: three services, then characteristics, then
// descriptors. They are compared as plain numbers, so a UUID taken from an event counts as one of
// them only if its length is LEN_UUID_16.
#define UUID_SERVCLASS_LE_HID 0x1812
#define UUID_SERVCLASS_BATTERY 0x180F
#define UUID_SERVCLASS_SCAN_PARAM 0x1813
#define GATT_UUID_HID_INFORMATION 0x2A4A
#define GATT_UUID_HID_REPORT_MAP 0x2A4B
#define GATT_UUID_HID_CONTROL_POINT 0x2A4C
#define GATT_UUID_HID_REPORT 0x2A4D
#define GATT_UUID_HID_PROTO_MODE 0x2A4E
#define GATT_UUID_HID_BT_KB_INPUT 0x2A22
#define GATT_UUID_HID_BT_KB_OUTPUT 0x2A32
#define GATT_UUID_HID_BT_MOUSE_INPUT 0x2A33
#define GATT_UUID_BATTERY_LEVEL 0x2A19
#define GATT_UUID_SCAN_INT_WINDOW 0x2A4F
#define GATT_UUID_SCAN_REFRESH 0x2A31
#define GATT_UUID_CHAR_CLIENT_CONFIG 0x2902
#define GATT_UUID_EXT_RPT_REF_DESCR 0x2907
#define GATT_UUID_RPT_REF_DESCR 0x2908

#define BTA_HH_LE_CHAR_PROP_NOTIFY 0x10
#define BTA_HH_LE_MTU 255
// Must equal the length of the table below, since bta_hh_le_search_hid_chars uses it as the end of
// its walk.
#define BTA_HH_LE_DISC_CHAR_NUM 8

// The order in which the HID service is searched; cur_expl_char_idx is the position in it. The
// protocol mode stands last, so by the time it is handled the report map and the report slots have
// been dealt with.
static const UINT16 bta_hh_le_disc_char_uuid[BTA_HH_LE_DISC_CHAR_NUM] = {
    GATT_UUID_HID_INFORMATION,    GATT_UUID_HID_REPORT_MAP,  GATT_UUID_HID_CONTROL_POINT,
    GATT_UUID_HID_REPORT,         GATT_UUID_HID_BT_KB_INPUT, GATT_UUID_HID_BT_KB_OUTPUT,
    GATT_UUID_HID_BT_MOUSE_INPUT, GATT_UUID_HID_PROTO_MODE};

// Indexed by report type, 0 to 3. bta_hh_le_save_rpt_ref brings larger types down to 0 before it
// looks a name up.
static const char *const bta_hh_le_rpt_name[4] = {"UNKNOWN", "INPUT", "OUTPUT", "FEATURE"};

static void bta_hh_gattc_callback(tBTA_GATTC_EVT event, tBTA_GATTC *p_data);
static void bta_hh_le_encrypt_cback(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data,
                                    tBTM_STATUS result);
static void bta_hh_le_dis_cback(BD_ADDR addr, tDIS_VALUE *p_dis_value);
static void bta_hh_le_search_hid_chars(tBTA_HH_DEV_CB *p_cb);
static void bta_hh_le_srvc_expl_srvc(tBTA_HH_DEV_CB *p_cb);
static void bta_hh_le_open_cmpl(tBTA_HH_DEV_CB *p_cb);
static void bta_hh_le_write_rpt_clt_cfg(tBTA_HH_DEV_CB *p_cb, UINT8 srvc_inst);
static void bta_hh_le_read_rpt_ref_descr(tBTA_HH_DEV_CB *p_cb, tBTA_HH_LE_RPT *p_rpt);

/* ---- small helpers ---- */

static BOOLEAN bta_hh_le_connected(const tBTA_HH_DEV_CB *p_cb) {
  // Two values mean "no connection": the explicit invalid id, and 0, which is what a zero-filled
  // block holds.
  return p_cb->conn_id != BTA_HH_LE_INVALID_CONN_ID && p_cb->conn_id != 0;
}

static const char *bta_hh_le_uuid_name(UINT16 uuid) {
  switch (uuid) {
    case GATT_UUID_HID_INFORMATION:
      return "HID_INFORMATION";
    case GATT_UUID_HID_REPORT_MAP:
      return "HID_REPORT_MAP";
    case GATT_UUID_HID_CONTROL_POINT:
      return "HID_CONTROL_POINT";
    case GATT_UUID_HID_REPORT:
      return "HID_REPORT";
    case GATT_UUID_HID_PROTO_MODE:
      return "HID_PROTO_MODE";
    case GATT_UUID_HID_BT_KB_INPUT:
      return "HID_KEYBOARD_INPUT";
    case GATT_UUID_HID_BT_KB_OUTPUT:
      return "HID_KEYBOARD_OUTPUT";
    case GATT_UUID_HID_BT_MOUSE_INPUT:
      return "HID_MOUSE_INPUT";
    case GATT_UUID_BATTERY_LEVEL:
      return "BATTERY_LEVEL";
    case GATT_UUID_CHAR_CLIENT_CONFIG:
      return "CLIENT_CONFIG";
    case GATT_UUID_RPT_REF_DESCR:
      return "REPORT_REFERENCE";
    case GATT_UUID_EXT_RPT_REF_DESCR:
      return "EXT_REPORT_REFERENCE";
    case GATT_UUID_SCAN_INT_WINDOW:
      return "SCAN_INT_WINDOW";
    case GATT_UUID_SCAN_REFRESH:
      return "SCAN_REFRESH";
    default:
      return "Unknown UUID";
  }
}

// The whole record is cleared first, so the bytes of the union that a 16-bit UUID does not fill
// are zero.
static void bta_hh_le_uuid16(tBT_UUID *p, UINT16 uuid) {
  memset(p, 0, sizeof(*p));
  p->len = LEN_UUID_16;
  p->uu.uuid16 = uuid;
}

// The service is marked primary in all ids built here, the Battery and Scan Parameters services
// included.
static void bta_hh_le_srvc_id(tBTA_GATT_SRVC_ID *p, UINT16 uuid, UINT8 inst) {
  memset(p, 0, sizeof(*p));
  bta_hh_le_uuid16(&p->id.uuid, uuid);
  p->id.inst_id = inst;
  p->is_primary = TRUE;
}

static void bta_hh_le_char_id(tBTA_GATTC_CHAR_ID *p, UINT16 srvc_uuid, UINT8 srvc_inst,
                              UINT16 char_uuid, UINT8 char_inst) {
  memset(p, 0, sizeof(*p));
  bta_hh_le_srvc_id(&p->srvc_id, srvc_uuid, srvc_inst);
  bta_hh_le_uuid16(&p->char_id.uuid, char_uuid);
  p->char_id.inst_id = char_inst;
}

/* The characteristic of a report slot, as every path but get and write report names it. */
static void bta_hh_le_rpt_char_id(const tBTA_HH_LE_RPT *p_rpt, tBTA_GATTC_CHAR_ID *p_id) {
  // The slot's instance byte is split again: 0x12 stands for service instance 1 and characteristic
  // instance 2. The service UUID follows from the characteristic, as Battery Level is the one kind
  // of slot that lies outside the HID service.
  bta_hh_le_char_id(
      p_id, p_rpt->uuid == GATT_UUID_BATTERY_LEVEL ? UUID_SERVCLASS_BATTERY : UUID_SERVCLASS_LE_HID,
      (UINT8)(p_rpt->inst_id >> 4), p_rpt->uuid, (UINT8)(p_rpt->inst_id & 0x0F));
}

// bta_hh_le_post_close sets the id of a closed link to the invalid value, so late read, write or
// search events of the old connection find no block here and are dropped.
static tBTA_HH_DEV_CB *bta_hh_le_find_dev_cb_by_conn_id(UINT16 conn_id) {
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++) {
    tBTA_HH_DEV_CB *p_cb = &bta_hh_cb.kdev[i];
    if (p_cb->in_use && p_cb->conn_id == conn_id)
      return p_cb;
  }
  return NULL;
}

// Used where an event names the peer by address, as opens, closes and the device information
// callback do, and where no connection id may be known yet.
static tBTA_HH_DEV_CB *bta_hh_le_find_dev_cb_by_bda(const BD_ADDR bda) {
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++) {
    tBTA_HH_DEV_CB *p_cb = &bta_hh_cb.kdev[i];
    if (p_cb->in_use && bdcmp(p_cb->addr, bda) == 0)
      return p_cb;
  }
  return NULL;
}

/* Runs a GATT event's record through the state machine as the block's event data. */
template <typename T>
static void bta_hh_le_run(tBTA_HH_DEV_CB *p_cb, UINT16 event, const T &rec,
                          T tBTA_HH_DATA::*field) {
  // The record is copied into a zeroed union on the stack, so an action may use the event data
  // until it returns and must not keep its address. Pointers inside the record are copied as
  // pointers.
  tBTA_HH_DATA d;
  memset(&d, 0, sizeof(d));
  d.*field = rec;
  bta_hh_sm_execute(p_cb, event, &d);
}

/* The same, for the block of the record's connection; none: dropped. */
template <typename T>
static void bta_hh_le_run_conn(UINT16 event, const T &rec, T tBTA_HH_DATA::*field) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_le_find_dev_cb_by_conn_id(rec.conn_id);
  if (p_cb != NULL)
    bta_hh_le_run(p_cb, event, rec, field);
}

// Pointer and length are reset together, so calling this again on the same service frees nothing
// twice.
static void bta_hh_le_free_map(tBTA_HH_LE_HID_SRVC *p_srvc) {
  if (p_srvc->descriptor.dsc_list != NULL)
    GKI_freebuf(p_srvc->descriptor.dsc_list);
  p_srvc->descriptor.dsc_list = NULL;
  p_srvc->descriptor.dl_len = 0;
}

void bta_hh_le_release(tBTA_HH_DEV_CB *p_cb) {
  bta_hh_le_free_map(&p_cb->hid_srvc[0]);
}

/* Forgets the discovered service: report map, slots and app id. */
static void bta_hh_le_clear_service(tBTA_HH_DEV_CB *p_cb) {
  // With an app id of 0, bta_hh_security_cmpl goes for a full discovery, even if the cache has
  // just refilled the slots.
  p_cb->app_id = 0;
  p_cb->total_srvc = 0;
  // The map has to be freed before the memset, which would wipe the last pointer to it.
  bta_hh_le_free_map(&p_cb->hid_srvc[0]);
  memset(&p_cb->hid_srvc[0], 0, sizeof(p_cb->hid_srvc[0]));
}

/* ---- report slots ---- */

static tBTA_HH_LE_RPT *bta_hh_le_find_rpt_by_idtype(tBTA_HH_LE_RPT *p_head, UINT8 mode,
                                                    UINT8 r_type, UINT8 rpt_id) {
  // Id and type must both match. A report id alone is not enough, as an input and an output report
  // may share one.
  for (UINT8 i = 0; i < BTA_HH_LE_RPT_MAX; i++) {
    tBTA_HH_LE_RPT *p = &p_head[i];
    if (!p->in_use || p->rpt_id != rpt_id || p->rpt_type != r_type)
      continue;
    // Battery Level counts in both protocol modes; the other slots match in just one of them.
    if (p->uuid == GATT_UUID_BATTERY_LEVEL)
      return p;
    if (mode == BTA_HH_PROTO_RPT_MODE && p->uuid == GATT_UUID_HID_REPORT)
      return p;
    // The range 0x2A22 to 0x2A33 takes in the boot keyboard input (0x2A22), the boot keyboard
    // output (0x2A32) and the boot mouse input (0x2A33).
    if (mode == BTA_HH_PROTO_BOOT_MODE && p->uuid >= GATT_UUID_HID_BT_KB_INPUT &&
        p->uuid <= GATT_UUID_HID_BT_MOUSE_INPUT)
      return p;
  }
  return NULL;
}

// Finds the slot for the instances named in a GATT event. HID service instance 0 is the one that
// has a record, so any other instance gives NULL.
static tBTA_HH_LE_RPT *bta_hh_le_find_report_entry(tBTA_HH_DEV_CB *p_cb, UINT8 srvc_inst,
                                                   UINT16 uuid, UINT8 char_inst) {
  UINT8 hid_inst = srvc_inst;
  if (uuid == GATT_UUID_BATTERY_LEVEL) {
    /* Battery Level slots belong to the HID service whose included Battery service it is. */
    if (!p_cb->hid_srvc[0].in_use || p_cb->hid_srvc[0].incl_srvc_inst != srvc_inst)
      return NULL;
    // The check above has tied the Battery service to the HID record, so the search goes on as for
    // HID instance 0.
    hid_inst = 0;
  }
  if (hid_inst != 0)
    return NULL;
  // The high nibble keeps the service's real instance, also for a battery: Battery service 1 with
  // characteristic 0 gives 0x10, the value under which bta_hh_le_read_battery_level stored the
  // slot.
  UINT8 inst_id = (UINT8)((srvc_inst << 4) | (char_inst & 0x0F));
  for (UINT8 i = 0; i < BTA_HH_LE_RPT_MAX; i++) {
    tBTA_HH_LE_RPT *p = &p_cb->hid_srvc[0].report[i];
    if (p->in_use && p->uuid == uuid && p->inst_id == inst_id)
      return p;
  }
  return NULL;
}

// Gives a new slot its type until the peer tells a better one. A Report starts as input because
// bta_hh_le_read_rpt_ref_from skips other types: with any other default its Report Reference would
// not be read and its real type would stay unknown.
static UINT8 bta_hh_le_default_rpt_type(UINT16 uuid) {
  switch (uuid) {
    case GATT_UUID_HID_BT_KB_OUTPUT:
      return BTA_HH_RPTT_OUTPUT;
    case GATT_UUID_HID_REPORT:
    case GATT_UUID_HID_BT_KB_INPUT:
    case GATT_UUID_HID_BT_MOUSE_INPUT:
    case GATT_UUID_BATTERY_LEVEL:
      return BTA_HH_RPTT_INPUT;
    default:
      return BTA_HH_RPTT_RESRV;
  }
}

/* Finds the slot of this characteristic or takes the first free one. */
static tBTA_HH_LE_RPT *bta_hh_le_find_alloc_report_entry(tBTA_HH_DEV_CB *p_cb, UINT8 srvc_inst,
                                                         UINT16 uuid, UINT8 inst_id, UINT8 prop) {
  tBTA_HH_LE_HID_SRVC *p_srvc = &p_cb->hid_srvc[0];
  // Slots exist only under a service that has been found or rebuilt from the cache.
  if (!p_srvc->in_use)
    return NULL;
  // A Battery Level is accepted only from the Battery service that the HID service includes, so
  // incl_srvc_inst has to be set before this call.
  if (uuid == GATT_UUID_BATTERY_LEVEL && p_srvc->incl_srvc_inst != srvc_inst)
    return NULL;
  for (UINT8 i = 0; i < BTA_HH_LE_RPT_MAX; i++) {
    tBTA_HH_LE_RPT *p = &p_srvc->report[i];
    if (p->in_use && p->uuid == uuid && p->inst_id == inst_id)
      return p;
    // Slots are taken front to back, so the first free one ends the used run and no later slot can
    // match. Other loops rely on this and stop at the first unused slot.
    if (!p->in_use) {
      memset(p, 0, sizeof(*p));
      p->index = i;
      p->in_use = TRUE;
      p->inst_id = inst_id;
      p->uuid = uuid;
      p->prop = prop;
      p->rpt_type = bta_hh_le_default_rpt_type(uuid);
      // Boot reports get their fixed ids here, 1 for the keyboard and 2 for the mouse, so that
      // lookups by id work without a Report Reference. Other slots stay at 0 until one is read.
      if (uuid == GATT_UUID_HID_BT_KB_INPUT || uuid == GATT_UUID_HID_BT_KB_OUTPUT)
        p->rpt_id = BTA_HH_BOOT_RPT_ID_KBD;
      else if (uuid == GATT_UUID_HID_BT_MOUSE_INPUT)
        p->rpt_id = BTA_HH_BOOT_RPT_ID_MOUSE;
      return p;
    }
  }
  // All ten slots are taken by other characteristics; the caller has to go on without this one.
  return NULL;
}

/* ---- notifications ---- */

static void bta_hh_le_notif(tBTA_HH_DEV_CB *p_cb, tBTA_HH_LE_RPT *p_rpt, BOOLEAN reg) {
  tBTA_GATTC_CHAR_ID char_id;
  bta_hh_le_rpt_char_id(p_rpt, &char_id);
  if (reg)
    BTA_GATTC_RegisterForNotifications(bta_hh_cb.gatt_if, p_cb->addr, &char_id);
  else
    BTA_GATTC_DeregisterForNotifications(bta_hh_cb.gatt_if, p_cb->addr, &char_id);
}

static void bta_hh_le_register_input_notif(tBTA_HH_DEV_CB *p_cb, UINT8 srvc_inst, UINT8 proto_mode,
                                           BOOLEAN register_ba) {
  // Slots are kept for service instance 0 alone, so a request for any other has nothing to
  // register.
  if (srvc_inst != 0)
    return;
  for (UINT8 i = 0; i < BTA_HH_LE_RPT_MAX; i++) {
    tBTA_HH_LE_RPT *p = &p_cb->hid_srvc[0].report[i];
    if (!p->in_use || p->rpt_type != BTA_HH_RPTT_INPUT)
      continue;
    // Battery notifications do not depend on the protocol mode. They are registered when the open
    // completes (register_ba TRUE) and left alone on a later change of mode.
    if (p->uuid == GATT_UUID_BATTERY_LEVEL) {
      if (register_ba)
        bta_hh_le_notif(p_cb, p, TRUE);
      continue;
    }
    BOOLEAN boot = p->uuid == GATT_UUID_HID_BT_KB_INPUT || p->uuid == GATT_UUID_HID_BT_MOUSE_INPUT;
    // In boot mode the boot inputs are registered whatever their client configuration says, and
    // configured Report inputs are dropped, so that one key press does not arrive in two forms.
    if (proto_mode == BTA_HH_PROTO_BOOT_MODE) {
      if (p->uuid == GATT_UUID_HID_REPORT && p->client_cfg_value == 1)
        bta_hh_le_notif(p_cb, p, FALSE);
      else if (boot)
        bta_hh_le_notif(p_cb, p, TRUE);
    } else if (proto_mode == BTA_HH_PROTO_RPT_MODE) {
      // In report mode the roles are swapped, but here a Report is registered only if its client
      // configuration is 1, as set by a successful write, a cached rebuild or a descriptor read.
      if (boot && p->client_cfg_value == 1)
        bta_hh_le_notif(p_cb, p, FALSE);
      else if (p->uuid == GATT_UUID_HID_REPORT && p->client_cfg_value == 1)
        bta_hh_le_notif(p_cb, p, TRUE);
    }
  }
}

static void bta_hh_le_deregister_input_notif(tBTA_HH_DEV_CB *p_cb) {
  // Goes over all used slots whatever their type or mode, since the device is being removed and no
  // registration should outlast it.
  for (UINT8 i = 0; i < BTA_HH_LE_RPT_MAX; i++) {
    tBTA_HH_LE_RPT *p = &p_cb->hid_srvc[0].report[i];
    if (p->in_use)
      bta_hh_le_notif(p_cb, p, FALSE);
  }
}

static void bta_hh_le_input_rpt_notify(tBTA_GATTC_NOTIFY *p_data) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_le_find_dev_cb_by_conn_id(p_data->conn_id);
  if (p_cb == NULL) {
    APPL_TRACE_ERROR("notification received from Unknown device");
    return;
  }
  /* Input is the device's only once the link's security has finished and the open is done:
   * a peer using a bonded keyboard's address notifies before encryption (and the
   * registrations of the last connection are still in place). */
  if (p_cb->state != BTA_HH_CONN_ST) {
    APPL_TRACE_WARNING("notification before the device is open dropped");
    return;
  }
  // Read before the length is known, but acted on only after the check below: with another UUID
  // length p_rpt stays NULL and the notification is dropped.
  UINT16 uuid = p_data->char_id.char_id.uuid.uu.uuid16;
  UINT8 char_inst = p_data->char_id.char_id.inst_id;
  tBTA_HH_LE_RPT *p_rpt = NULL;
  if (p_data->char_id.char_id.uuid.len == LEN_UUID_16) {
    if (uuid == GATT_UUID_BATTERY_LEVEL) {
      if (p_cb->hid_srvc[0].in_use && p_cb->hid_srvc[0].incl_srvc_inst == 0)
        p_rpt = bta_hh_le_find_report_entry(p_cb, 0, uuid, char_inst);
    } else {
      p_rpt = bta_hh_le_find_report_entry(p_cb, 0, uuid, char_inst);
    }
  }
  if (p_rpt == NULL) {
    APPL_TRACE_ERROR("notification received for Unknown Report");
    return;
  }
  // Boot reports carry a fixed format, so they go up under the app id of their kind, 1 for a
  // pointing device and 2 for a keyboard, rather than under the device's own.
  UINT8 app_id = p_cb->app_id;
  if (uuid == GATT_UUID_HID_BT_MOUSE_INPUT)
    app_id = 1;
  else if (uuid == GATT_UUID_HID_BT_KB_INPUT)
    app_id = 2;
  // The cap bounds both the buffer request and the copy, whatever length the event claims.
  UINT16 len = p_data->len > GATT_MAX_ATTR_LEN ? (UINT16)GATT_MAX_ATTR_LEN : p_data->len;
  // Id 0 means that the device does not number this report, so the value is handed on as it came,
  // without a copy.
  if (p_rpt->rpt_id == 0) {
    bta_hh_co_data(p_cb->hid_handle, p_data->value, len, BTA_HH_MODE_CUR(p_cb->mode), 0,
                   p_cb->dscp_info.ctry_code, p_cb->addr, app_id);
    return;
  }
  UINT8 *p_buf = (UINT8 *)GKI_getbuf((UINT16)(len + 1));
  if (p_buf == NULL) {
    APPL_TRACE_ERROR("No resources to send report data");
    return;
  }
  // GATT values carry no report id, but the receiver expects the classic layout with the id in
  // front. A 4-byte value of report 2 becomes 5 bytes starting with 0x02.
  p_buf[0] = p_rpt->rpt_id;
  memcpy(p_buf + 1, p_data->value, len);
  bta_hh_co_data(p_cb->hid_handle, p_buf, (UINT16)(len + 1), BTA_HH_MODE_CUR(p_cb->mode), 0,
                 p_cb->dscp_info.ctry_code, p_cb->addr, app_id);
  // The buffer goes back as soon as the call-out returns, so bta_hh_co_data must be finished with
  // the data by then.
  GKI_freebuf(p_buf);
}

/* ---- background connection ---- */

static BOOLEAN bta_hh_le_link_key_known(const BD_ADDR bda) {
  // Preset to 0, so that if no flags are filled in, the key counts as unknown.
  UINT8 sec_flag = 0;
  BTM_GetSecurityFlagsByTransport((UINT8 *)bda, &sec_flag, BT_TRANSPORT_LE);
  return (sec_flag & BTM_SEC_FLAG_LINK_KEY_KNOWN) != 0;
}

static void bta_hh_le_add_dev_bg_conn(tBTA_HH_DEV_CB *p_cb, BOOLEAN check_bond) {
  // check_bond is for devices that were just opened: one without a link key is not kept for
  // reconnection. The callers that pass FALSE handle a device that was added by request or lost to
  // a timeout.
  if (check_bond && !bta_hh_le_link_key_known(p_cb->addr))
    return;
  // A device already on the list is not asked for twice.
  if (p_cb->in_bg_conn)
    return;
  /* Marked only once asked, so that the next chance asks again. */
  if (!BTA_GATTC_Open(bta_hh_cb.gatt_if, p_cb->addr, FALSE, BT_TRANSPORT_LE))
    return;
  p_cb->in_bg_conn = TRUE;
  BTA_DmBleSetBgConnType(BTM_BLE_CONN_AUTO, NULL);
}

static void bta_hh_le_remove_dev_bg_conn(tBTA_HH_DEV_CB *p_cb) {
  // Guards the cancel, so that only a background open made here is taken back.
  if (!p_cb->in_bg_conn)
    return;
  // Cleared whether or not the cancel is carried out, so a later bta_hh_le_add_dev_bg_conn asks
  // afresh.
  p_cb->in_bg_conn = FALSE;
  BTA_GATTC_CancelOpen(bta_hh_cb.gatt_if, p_cb->addr, FALSE);
}

/* ---- module registration ---- */

void bta_hh_le_enable(void) {
  memset(bta_hh_cb.le_cb_index, BTA_HH_IDX_INVALID, sizeof(bta_hh_cb.le_cb_index));
  // An interface of 0 stands for "not registered yet"; bta_hh_le_deregister relies on it.
  bta_hh_cb.gatt_if = 0;
  // Zero is not the value used for a closed link, so each block is marked explicitly before any
  // GATT event can look for it.
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++)
    bta_hh_cb.kdev[i].conn_id = BTA_HH_LE_INVALID_CONN_ID;
  tBT_UUID app_uuid;
  memset(&app_uuid, 0, sizeof(app_uuid));
  app_uuid.len = LEN_UUID_128;
  static const char name[] = "BTA HH OVER LE";
  // The text serves as the client's 128-bit UUID. It has 14 characters; the terminator is left out
  // and the last two of the 16 bytes stay zero.
  memcpy(app_uuid.uu.uuid128, name, sizeof(name) - 1);
  if (BTA_GATTC_AppRegister(&app_uuid, bta_hh_gattc_callback) == BTA_SUCCESS)
    return;
  /* No registration will be reported: the enable ends here as a failed registration would end
   * it, and a disable finds nothing to wait for. */
  tBTA_GATTC reg;
  memset(&reg, 0, sizeof(reg));
  reg.reg_oper.status = BTA_GATT_NO_RESOURCES;
  // Runs the callback directly with a made-up failed registration, so both kinds of failure share
  // one clean-up.
  bta_hh_gattc_callback(BTA_GATTC_REG_EVT, &reg);
}

/* Deregisters the module's GATT client, whose report ends the disable; one that no buffer
 * carried is never reported, so the disable ends now, failed as a refused deregistration. */
static void bta_hh_le_post_dereg(void) {
  if (!BTA_GATTC_AppDeregister(bta_hh_cb.gatt_if))
    bta_hh_cleanup_disable(BTA_HH_ERR);
}

void bta_hh_le_deregister(void) {
  // Without an interface there is nothing to hand back yet. The flag lets the registration event
  // finish the disable when it comes; without it the client would stay registered.
  if (bta_hh_cb.gatt_if == 0) {
    bta_hh_cb.le_dereg_pending = TRUE;
    return;
  }
  bta_hh_le_post_dereg();
}

BOOLEAN bta_hh_is_le_device(tBTA_HH_DEV_CB *p_cb, BD_ADDR remote_bda) {
  // The answer is also stored in the block, so asking is not free of side effects: later checks
  // such as the one in bta_hh_le_update_scpp read is_le_device.
  p_cb->is_le_device = BTM_UseLeLink(remote_bda);
  return p_cb->is_le_device;
}

void bta_hh_le_open_conn(tBTA_HH_DEV_CB *p_cb, BD_ADDR remote_bda) {
  // The handle follows from the block's index: index 0 gives 16 and index 10 gives 176. The low
  // nibble is therefore 0 for LE handles.
  p_cb->hid_handle = BTA_HH_LE_HANDLE(p_cb->index);
  bdcpy(p_cb->addr, remote_bda);
  bta_hh_cb.le_cb_index[p_cb->index] = p_cb->index;
  // Block, address and handle are filled in before the open is asked for, since the open event
  // finds its block by address among those in use.
  p_cb->in_use = TRUE;
  if (BTA_GATTC_Open(bta_hh_cb.gatt_if, remote_bda, TRUE, BT_TRANSPORT_LE))
    return;
  /* No open event will come: the open ends now as a failed GATT open ends it. */
  tBTA_HH_DATA d;
  memset(&d, 0, sizeof(d));
  d.status = BTA_HH_ERR_NO_RES;
  bta_hh_sm_execute(p_cb, BTA_HH_SDP_CMPL_EVT, &d);
}

/* Closes the device's link. A close that no buffer carried is never answered: an open device
 * stays open and the close is answered BTA_HH_ERR_NO_RES (the one close status that leaves the
 * device open, so the application keeps it connected), unless the module is being disabled; an open
 * under way, or a device the disable waits for, takes its link as closed now (the GATT client
 * keeps it until the peer or the deregistration ends it). */
void bta_hh_le_api_disc_act(tBTA_HH_DEV_CB *p_cb) {
  if (!bta_hh_le_connected(p_cb))
    return;
  // The background entry goes whether or not the close was posted; otherwise a device closed on
  // purpose could be connected again from the list.
  BOOLEAN posted = BTA_GATTC_Close(p_cb->conn_id);
  bta_hh_le_remove_dev_bg_conn(p_cb);
  if (posted)
    return;
  if (p_cb->state == BTA_HH_CONN_ST && !bta_hh_cb.w4_disable) {
    bta_hh_report_status(BTA_HH_CLOSE_EVT, BTA_HH_ERR_NO_RES, p_cb->hid_handle);
    return;
  }
  // The id is dropped before the close is run, so that events still arriving for the old link no
  // longer reach this block.
  p_cb->conn_id = BTA_HH_LE_INVALID_CONN_ID;
  bta_hh_sm_execute(p_cb, BTA_HH_GATT_CLOSE_EVT, NULL);
}

/* A GATT request whose answer the device waits for found no buffer, so no answer will come:
 * an open under way fails (its link closed), and on an open device the application's request
 * that waits for the answer is answered failed now. */
static void bta_hh_le_not_posted(tBTA_HH_DEV_CB *p_cb) {
  APPL_TRACE_ERROR("bta_hh_le: GATT request of handle %d found no buffer", p_cb->hid_handle);
  if (p_cb->state != BTA_HH_CONN_ST) {
    // Set before the close, so that bta_hh_le_open_fail reports this reason rather than a general
    // one.
    p_cb->status = BTA_HH_ERR_NO_RES;
    bta_hh_le_api_disc_act(p_cb);
    return;
  }
  // The awaited event is taken and cleared before it is reported, so the request is answered once,
  // and a completion that came later would find nothing waiting. A value of 0 means that no
  // request is open.
  UINT16 evt = p_cb->w4_evt;
  p_cb->w4_evt = 0;
  if (evt != 0)
    bta_hh_report_status(evt, BTA_HH_ERR, p_cb->hid_handle);
}

void bta_hh_le_get_dscp_act(tBTA_HH_DEV_CB *p_cb) {
  tBTA_HH_LE_HID_SRVC *p_srvc = &p_cb->hid_srvc[0];
  // Without a discovered service there is no descriptor to give, and no event is reported.
  if (!p_srvc->in_use)
    return;
  /* The block keeps its own copy, so that the service's buffer has one owner. */
  if (p_cb->dscp_info.descriptor.dsc_list != NULL)
    GKI_freebuf(p_cb->dscp_info.descriptor.dsc_list);
  p_cb->dscp_info.descriptor.dsc_list = NULL;
  p_cb->dscp_info.descriptor.dl_len = 0;
  if (p_srvc->descriptor.dl_len != 0 && p_srvc->descriptor.dsc_list != NULL) {
    // If no buffer is left, the length stays 0 and the event still goes out, with an empty
    // descriptor.
    p_cb->dscp_info.descriptor.dsc_list = (UINT8 *)GKI_getbuf(p_srvc->descriptor.dl_len);
    if (p_cb->dscp_info.descriptor.dsc_list != NULL) {
      memcpy(p_cb->dscp_info.descriptor.dsc_list, p_srvc->descriptor.dsc_list,
             p_srvc->descriptor.dl_len);
      p_cb->dscp_info.descriptor.dl_len = p_srvc->descriptor.dl_len;
    }
  }
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  // The copy shares the descriptor pointer with the block, which remains its owner: the callback
  // may read the bytes but must not free them.
  d.dscp_info = p_cb->dscp_info;
  bta_hh_report(BTA_HH_GET_DSCP_EVT, &d);
}

// Takes over a device the application already knows, from the message built by BTA_HhAddDev, and
// returns its handle. No connection is made here; the device is put on the background list and
// opens when it shows up.
UINT8 bta_hh_le_add_device(tBTA_HH_DEV_CB *p_cb, tBTA_HH_MAINT_DEV *p_dev_info) {
  p_cb->hid_handle = BTA_HH_LE_HANDLE(p_cb->index);
  bta_hh_cb.le_cb_index[p_cb->index] = p_cb->index;
  bdcpy(p_cb->addr, p_dev_info->bda);
  bta_hh_update_di_info(p_cb, p_dev_info->dscp_info.vendor_id, p_dev_info->dscp_info.product_id,
                        p_dev_info->dscp_info.version, p_dev_info->dscp_info.flag);
  // The message carries no descriptor pointer; the bytes lie directly behind it and dl_len tells
  // how many.
  tHID_DEV_DSCP_INFO dscp = {p_dev_info->dscp_info.descriptor.dl_len, (UINT8 *)(p_dev_info + 1)};
  bta_hh_add_device_to_list(p_cb, p_cb->hid_handle, p_dev_info->attr_mask, &dscp,
                            p_dev_info->sub_class, p_dev_info->dscp_info.ssr_max_latency,
                            p_dev_info->dscp_info.ssr_min_tout, p_dev_info->dscp_info.sup_tout,
                            p_dev_info->app_id);
  // FALSE because the application asked for this device itself, so no link key is required first.
  bta_hh_le_add_dev_bg_conn(p_cb, FALSE);
  return p_cb->hid_handle;
}

// The order matters: deregistering, cancelling and clearing the cache need the address, app id and
// slots, and the close needs the connection, so the block is cleaned up last.
void bta_hh_le_remove_dev(tBTA_HH_DEV_CB *p_cb) {
  bta_hh_le_deregister_input_notif(p_cb);
  bta_hh_le_remove_dev_bg_conn(p_cb);
  bta_hh_le_co_reset_rpt_cache(p_cb->addr, p_cb->app_id);
  tBTA_HH_DATA close;
  memset(&close, 0, sizeof(close));
  close.hdr.event = BTA_HH_API_CLOSE_EVT;
  close.hdr.layer_specific = p_cb->hid_handle;
  // Run directly instead of being posted: a posted close would find the block already cleaned up.
  bta_hh_sm_execute(p_cb, BTA_HH_API_CLOSE_EVT, &close);
  bta_hh_clean_up_kdev(p_cb);
  // The clean-up is followed by the explicit mark, so the block does not look like one with a
  // connection.
  p_cb->conn_id = BTA_HH_LE_INVALID_CONN_ID;
}

/* ---- connection and security ---- */

void bta_hh_gatt_open(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  tBTA_GATTC_OPEN *p_open = &p_data->le_open;
  if (p_open->status != BTA_GATT_OK) {
    tBTA_HH_DATA d;
    memset(&d, 0, sizeof(d));
    // A failed link ends the open through the same event as a failed request in
    // bta_hh_le_open_conn.
    d.status = BTA_HH_ERR;
    bta_hh_sm_execute(p_cb, BTA_HH_SDP_CMPL_EVT, &d);
    return;
  }
  // The link may also come from the background list, in which case bta_hh_le_open_conn has not
  // prepared the block for this connection; so handle, index entry and LE mark are set here again.
  p_cb->in_use = TRUE;
  p_cb->is_le_device = TRUE;
  p_cb->hid_handle = BTA_HH_LE_HANDLE(p_cb->index);
  p_cb->conn_id = p_open->conn_id;
  bta_hh_cb.le_cb_index[p_cb->index] = p_cb->index;
  // Nothing is read from the peer before this step: discovery, or the rebuild from the cache,
  // starts in bta_hh_security_cmpl.
  bta_hh_sm_execute(p_cb, BTA_HH_START_ENC_EVT, NULL);
}

/* The security actions handed to the device manager with an encryption request. */
static tBTM_BLE_SEC_ACT bta_hh_le_sec_encrypt = BTM_BLE_SEC_ENCRYPT;
// Static, so the address handed over as reference data stays valid after bta_hh_start_security has
// returned.
static tBTM_BLE_SEC_ACT bta_hh_le_sec_encrypt_no_mitm = BTM_BLE_SEC_ENCRYPT_NO_MITM;

// Chooses among four cases: an encrypted link goes on at once; a known key is used to encrypt;
// without a key the device is paired if the open asked for security; otherwise the open goes on
// unencrypted.
void bta_hh_start_security(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *) {
  UINT8 sec_flag = 0;
  BTM_GetSecurityFlagsByTransport(p_cb->addr, &sec_flag, BT_TRANSPORT_LE);
  if (sec_flag & BTM_SEC_FLAG_ENCRYPTED) {
    bta_hh_sm_execute(p_cb, BTA_HH_ENC_CMPL_EVT, NULL);
  } else if (sec_flag & BTM_SEC_FLAG_LINK_KEY_KNOWN) {
    // A pessimistic preset: if the link drops before the encryption callback, the open is reported
    // as an authentication failure. The callback replaces it with the real result.
    p_cb->status = BTA_HH_ERR_AUTH_FAILED;
    BTM_SetEncryption(p_cb->addr, BT_TRANSPORT_LE, bta_hh_le_encrypt_cback, &bta_hh_le_sec_encrypt);
  } else if (p_cb->sec_mask != 0) {
    // With no key left, what was learned under an earlier bond is dropped, and the app id of 0
    // makes the device be discovered again after pairing.
    bta_hh_le_clear_service(p_cb);
    p_cb->status = BTA_HH_ERR_AUTH_FAILED;
    BTM_SetEncryption(p_cb->addr, BT_TRANSPORT_LE, bta_hh_le_encrypt_cback,
                      &bta_hh_le_sec_encrypt_no_mitm);
  } else {
    bta_hh_sm_execute(p_cb, BTA_HH_ENC_CMPL_EVT, NULL);
  }
}

static void bta_hh_le_encrypt_cback(BD_ADDR bd_addr, UINT8, void *, tBTM_STATUS result) {
  UINT8 idx = bta_hh_find_cb(bd_addr);
  // The result arrives later and names only the address; the block may have been released in the
  // meantime.
  if (idx == BTA_HH_IDX_INVALID || !bta_hh_cb.kdev[idx].in_use) {
    APPL_TRACE_ERROR("unexpected encryption callback, ignore");
    return;
  }
  tBTA_HH_DEV_CB *p_cb = &bta_hh_cb.kdev[idx];
  // The status has to be stored before the event runs, because the event carries no data and
  // bta_hh_security_cmpl decides by p_cb->status.
  p_cb->status = result != BTM_SUCCESS ? BTA_HH_ERR_SEC : BTA_HH_OK;
  bta_hh_sm_execute(p_cb, BTA_HH_ENC_CMPL_EVT, NULL);
}

/* Sets the protocol mode; TRUE when a write to the peer was started. */
static BOOLEAN bta_hh_le_set_protocol_mode(tBTA_HH_DEV_CB *p_cb, tBTA_HH_PROTO_MODE mode) {
  if (p_cb->hid_srvc[0].option_char & BTA_HH_LE_PROTO_MODE_BIT) {
    // Nothing to write, since the device is in this mode already; FALSE tells the caller that no
    // completion will come.
    if (p_cb->mode == mode)
      return FALSE;
    // The requested mode waits in the high nibble until the peer's answer: going from report (0)
    // to boot (1) gives 0x10, and from boot to report 0x01. The write's completion shifts right by
    // 4 to adopt it, or keeps the low nibble on failure.
    p_cb->mode = (tBTA_HH_PROTO_MODE)((mode << 4) | (p_cb->mode & 0x0F));
    tBTA_GATTC_CHAR_ID char_id;
    bta_hh_le_char_id(&char_id, UUID_SERVCLASS_LE_HID, 0, GATT_UUID_HID_PROTO_MODE, 0);
    // The peer counts the other way round: on the wire 0 is boot and 1 is report, while the local
    // constants are 1 and 0.
    UINT8 value = mode == BTA_HH_PROTO_BOOT_MODE ? 0 : 1;
    if (!BTA_GATTC_WriteCharValue(p_cb->conn_id, &char_id, BTA_GATTC_TYPE_WRITE_NO_RSP, 1, &value,
                                  0)) {
      // The request is withdrawn and already answered by bta_hh_le_not_posted. TRUE is still
      // returned, so that the caller neither answers again nor goes on with an open that is being
      // closed.
      p_cb->mode &= 0x0F;
      bta_hh_le_not_posted(p_cb);
    }
    return TRUE;
  }
  tBTA_HH_STATUS result = BTA_HH_OK;
  // A device without the Protocol Mode characteristic has report mode only, so that is recorded
  // whatever was asked for.
  p_cb->mode = BTA_HH_PROTO_RPT_MODE;
  if (mode == BTA_HH_PROTO_BOOT_MODE) {
    APPL_TRACE_ERROR("Set Boot Mode failed!! No PROTO_MODE Char!");
    result = BTA_HH_ERR_PROTO;
  } else {
    bta_hh_le_register_input_notif(p_cb, 0, BTA_HH_PROTO_RPT_MODE, FALSE);
  }
  // While a connection is being set up the result is kept as the status of the open; otherwise a
  // request of the application is waiting and is answered here.
  if (p_cb->state == BTA_HH_W4_CONN_ST)
    p_cb->status = result;
  else
    bta_hh_report_status(BTA_HH_SET_PROTO_EVT, result == BTA_HH_OK ? BTA_HH_OK : BTA_HH_ERR,
                         p_cb->hid_handle);
  return FALSE;
}

/* Rebuilds the report slots from the cache's entries. */
static void bta_hh_process_cache_rpt(tBTA_HH_DEV_CB *p_cb, tBTA_HH_RPT_CACHE_ENTRY *p_rpt_cache,
                                     UINT8 num_rpt) {
  // The first entry decides: nothing is rebuilt from an empty cache or one that starts with
  // another service instance, and in_use stays FALSE, which leads to a discovery.
  if (num_rpt == 0 || (p_rpt_cache[0].inst_id >> 4) != 0)
    return;
  tBTA_HH_LE_HID_SRVC *p_srvc = &p_cb->hid_srvc[0];
  p_srvc->in_use = TRUE;
  p_cb->total_srvc = 1;
  bta_hh_le_free_map(p_srvc);
  // The report map is not part of the cache entries. It comes from the descriptor the block
  // already holds, and is copied so that each of the two has its own buffer to free.
  if (p_cb->dscp_info.descriptor.dl_len != 0 && p_cb->dscp_info.descriptor.dsc_list != NULL) {
    p_srvc->descriptor.dsc_list = (UINT8 *)GKI_getbuf(p_cb->dscp_info.descriptor.dl_len);
    if (p_srvc->descriptor.dsc_list != NULL) {
      memcpy(p_srvc->descriptor.dsc_list, p_cb->dscp_info.descriptor.dsc_list,
             p_cb->dscp_info.descriptor.dl_len);
      p_srvc->descriptor.dl_len = p_cb->dscp_info.descriptor.dl_len;
    }
  }
  for (UINT8 i = 0; i < num_rpt; i++) {
    tBTA_HH_RPT_CACHE_ENTRY *e = &p_rpt_cache[i];
    UINT8 srvc_inst = (UINT8)(e->inst_id >> 4);
    tBTA_HH_LE_RPT *p_rpt = NULL;
    if (e->rpt_uuid != GATT_UUID_BATTERY_LEVEL || p_srvc->incl_srvc_inst == srvc_inst)
      p_rpt = bta_hh_le_find_alloc_report_entry(p_cb, srvc_inst, e->rpt_uuid, e->inst_id, e->prop);
    if (p_rpt == NULL) {
      APPL_TRACE_ERROR("bta_hh_process_cache_rpt: allocation report entry failure");
      // The rebuild stops at the first entry that finds no slot; the slots made before it remain.
      return;
    }
    // The cached values replace the defaults given on allocation, as no Report Reference is read
    // on this path.
    p_rpt->rpt_type = e->rpt_type;
    p_rpt->rpt_id = e->rpt_id;
    if ((p_rpt->uuid == GATT_UUID_HID_BT_KB_INPUT || p_rpt->uuid == GATT_UUID_HID_BT_MOUSE_INPUT ||
         p_rpt->uuid == GATT_UUID_HID_REPORT) &&
        p_rpt->rpt_type == BTA_HH_RPTT_INPUT)
      p_rpt->client_cfg_value = 1;
  }
}

// Starts two independent branches, the device information read and the search for the HID service.
// Each clears its bit in disc_active when it ends, and the open completes when no bit is left.
static void bta_hh_le_pri_service_discovery(tBTA_HH_DEV_CB *p_cb) {
  // Emptied first, because each Report Reference read from now on adds an entry, and old ones
  // would remain beside the new.
  bta_hh_le_co_reset_rpt_cache(p_cb->addr, p_cb->app_id);
  // Both bits are set before anything is started, so that neither branch can find disc_active at 0
  // while the other is still to come.
  p_cb->disc_active |= (BTA_HH_LE_DISC_HIDS | BTA_HH_LE_DISC_DIS);
  if (!DIS_ReadDISInfo(p_cb->addr, bta_hh_le_dis_cback)) {
    APPL_TRACE_ERROR("read DIS failed");
    // Device information is optional: if the read cannot start, its branch counts as ended and the
    // open goes on.
    p_cb->disc_active &= ~BTA_HH_LE_DISC_DIS;
  }
  tBT_UUID uuid;
  bta_hh_le_uuid16(&uuid, UUID_SERVCLASS_LE_HID);
  if (!BTA_GATTC_ServiceSearchRequest(p_cb->conn_id, &uuid))
    bta_hh_le_not_posted(p_cb);
}

void bta_hh_security_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *) {
  // Closing is enough here: the status stays in the block and is reported when the link's end is
  // handled.
  if (p_cb->status != BTA_HH_OK) {
    bta_hh_le_api_disc_act(p_cb);
    return;
  }
  // Slots still held from an earlier connection are used as they are; the cache is asked only when
  // there are none.
  if (!p_cb->hid_srvc[0].in_use) {
    UINT8 num_rpt = 0;
    tBTA_HH_RPT_CACHE_ENTRY *p_cache = bta_hh_le_co_cache_load(p_cb->addr, &num_rpt, p_cb->app_id);
    if (p_cache != NULL && num_rpt > 0)
      bta_hh_process_cache_rpt(p_cb, p_cache, num_rpt);
  }
  // Both are needed to skip the discovery. An app id of 0 means that no discovery has finished and
  // none was given by the application, so slots alone do not count.
  if (p_cb->app_id != 0 && p_cb->hid_srvc[0].in_use) {
    // FALSE is no failure here, it means that no write is under way, so nothing else would
    // complete the open. After TRUE, bta_hh_w4_le_write_cmpl completes it.
    if (!bta_hh_le_set_protocol_mode(p_cb, p_cb->mode)) {
      APPL_TRACE_ERROR("bta_hh_security_cmpl bta_hh_le_set_protocol_mode failed");
      bta_hh_le_open_cmpl(p_cb);
    }
  } else {
    bta_hh_le_pri_service_discovery(p_cb);
  }
}

/* ---- discovery ---- */

static void bta_hh_le_search_result(tBTA_GATTC_SRVC_RES *p_res) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_le_find_dev_cb_by_conn_id(p_res->conn_id);
  // Services with longer UUIDs are not of interest, and their union must not be read as a 16-bit
  // number.
  if (p_cb == NULL || p_res->service_uuid.id.uuid.len != LEN_UUID_16)
    return;
  switch (p_res->service_uuid.id.uuid.uu.uuid16) {
    case UUID_SERVCLASS_LE_HID:
      if (!p_res->service_uuid.is_primary)
        break;
      // The block has room for one HID service. The first primary one found is used, and any
      // further one is traced and ignored.
      if (p_cb->total_srvc == 0) {
        p_cb->hid_srvc[0].in_use = TRUE;
        p_cb->total_srvc = 1;
      } else {
        APPL_TRACE_ERROR("DB full,max HID service entry!");
      }
      break;
    case UUID_SERVCLASS_SCAN_PARAM: {
      p_cb->scps_supported = TRUE;
      tBTA_GATT_SRVC_ID srvc;
      bta_hh_le_srvc_id(&srvc, UUID_SERVCLASS_SCAN_PARAM, 0);
      tBT_UUID cond;
      bta_hh_le_uuid16(&cond, GATT_UUID_SCAN_REFRESH);
      tBTA_GATTC_CHAR_ID result;
      UINT8 prop = 0;
      // Whether the peer's Scan Refresh can notify is settled now; bta_hh_le_write_cmpl checks the
      // flag after the first scan parameter update.
      if (BTA_GATTC_GetFirstChar(p_cb->conn_id, &srvc, &cond, &result, &prop) == BTA_GATT_OK &&
          (prop & BTA_HH_LE_CHAR_PROP_NOTIFY))
        p_cb->scps_notify |= BTA_HH_LE_SCPS_NOTIFY_SPT;
      else
        p_cb->scps_notify = 0;
      break;
    }
    default:
      break;
  }
}

static void bta_hh_le_srvc_search_cmpl(tBTA_GATTC_SEARCH_CMPL *p_data) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_le_find_dev_cb_by_conn_id(p_data->conn_id);
  if (p_cb == NULL)
    return;
  // Two searches end here, first the one for the HID service and later the one for Scan
  // Parameters; the bit tells them apart. The second one's status is not looked at, since the open
  // does not depend on that service.
  if (p_cb->disc_active & BTA_HH_LE_DISC_SCPS) {
    p_cb->disc_active &= ~BTA_HH_LE_DISC_SCPS;
    bta_hh_le_open_cmpl(p_cb);
    return;
  }
  // Without a HID service the device is of no use here, so the open fails with BTA_HH_ERR_SDP and
  // the link is closed.
  if (p_data->status != BTA_GATT_OK || p_cb->total_srvc == 0) {
    p_cb->status = BTA_HH_ERR_SDP;
    bta_hh_le_api_disc_act(p_cb);
    return;
  }
  p_cb->cur_srvc_index = 0;
  bta_hh_le_srvc_expl_srvc(p_cb);
}

static void bta_hh_le_gatt_disc_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_STATUS status) {
  // A protocol mode error is tolerated, because the device still works in its current mode; other
  // errors end the open.
  if (status != BTA_HH_OK && status != BTA_HH_ERR_PROTO) {
    bta_hh_le_api_disc_act(p_cb);
    return;
  }
  // Any value but 0 marks the discovery as done, so that with its slots in place a later
  // connection can skip it.
  p_cb->app_id = 0xFF;
  p_cb->clt_cfg_idx = 0;
  bta_hh_le_write_rpt_clt_cfg(p_cb, 0);
}

// Reserves the slot and reads the battery level. The read's completion, not its value, is what
// moves the discovery on.
static void bta_hh_le_read_battery_level(tBTA_HH_DEV_CB *p_cb, tBTA_GATTC_CHAR_ID *p_char) {
  tBTA_HH_LE_RPT *p_rpt = bta_hh_le_find_alloc_report_entry(
      p_cb, p_char->srvc_id.id.inst_id, GATT_UUID_BATTERY_LEVEL,
      (UINT8)((p_cb->hid_srvc[0].incl_srvc_inst << 4) | (p_char->char_id.inst_id & 0x0F)), 0);
  if (p_rpt == NULL) {
    APPL_TRACE_ERROR("Add battery report entry failed !!!");
    // With no slot there is nothing to read, so the included service is ticked off by hand and the
    // walk continues directly.
    p_cb->hid_srvc[0].expl_incl_srvc = TRUE;
    bta_hh_le_srvc_expl_srvc(p_cb);
    return;
  }
  if (!BTA_GATTC_ReadCharacteristic(p_cb->conn_id, p_char, 0))
    bta_hh_le_not_posted(p_cb);
}

// The discovery passes here up to three times: first for the included Battery service, again once
// its level has been read, and last when the characteristic walk is over.
static void bta_hh_le_srvc_expl_srvc(tBTA_HH_DEV_CB *p_cb) {
  tBTA_HH_LE_HID_SRVC *p_srvc = &p_cb->hid_srvc[0];
  // The walk raises cur_srvc_index from 0 to 1 at its end, and since there is only service 0, that
  // ends the discovery.
  if (p_cb->cur_srvc_index != 0 || !p_srvc->in_use) {
    bta_hh_le_gatt_disc_cmpl(p_cb, p_cb->status);
    return;
  }
  // Each path through the body breaks or returns, so it runs once; the flag keeps the battery step
  // from being repeated on the next entry.
  while (!p_srvc->expl_incl_srvc) {
    tBTA_GATT_SRVC_ID hid;
    bta_hh_le_srvc_id(&hid, UUID_SERVCLASS_LE_HID, 0);
    tBT_UUID cond;
    bta_hh_le_uuid16(&cond, UUID_SERVCLASS_BATTERY);
    tBTA_GATTC_INCL_SVC_ID incl;
    if (BTA_GATTC_GetFirstIncludedService(p_cb->conn_id, &hid, &cond, &incl) != BTA_GATT_OK) {
      p_srvc->expl_incl_srvc = TRUE;
      break;
    }
    // Stored before the slot is reserved, because bta_hh_le_find_alloc_report_entry compares the
    // instance with it.
    p_srvc->incl_srvc_inst = incl.incl_svc_id.id.inst_id;
    tBT_UUID level;
    bta_hh_le_uuid16(&level, GATT_UUID_BATTERY_LEVEL);
    tBTA_GATTC_CHAR_ID result;
    UINT8 prop = 0;
    if (BTA_GATTC_GetFirstChar(p_cb->conn_id, &incl.incl_svc_id, &level, &result, &prop) !=
        BTA_GATT_OK) {
      APPL_TRACE_ERROR("Remote device does not have battery level");
      p_srvc->expl_incl_srvc = TRUE;
      break;
    }
    bta_hh_le_read_battery_level(p_cb, &result);
    // Waits for the battery read. Its completion sets expl_incl_srvc and enters again, which then
    // skips this loop.
    return;
  }
  p_srvc->cur_expl_char_idx = 0;
  bta_hh_le_search_hid_chars(p_cb);
}

/* Reads a descriptor of a characteristic; FALSE when the peer has none. A read that finds no
 * buffer is answered here (and TRUE) when `awaited` (the open waits for it); one that nothing
 * waits for is only traced, so that no other request's wait is answered for it. */
static BOOLEAN bta_hh_le_read_char_dscrpt(tBTA_HH_DEV_CB *p_cb, tBTA_GATTC_CHAR_ID *p_char,
                                          UINT16 descr_uuid, BOOLEAN awaited = TRUE) {
  tBT_UUID cond;
  bta_hh_le_uuid16(&cond, descr_uuid);
  tBTA_GATTC_CHAR_DESCR_ID descr;
  if (BTA_GATTC_GetFirstCharDescr(p_cb->conn_id, p_char, &cond, &descr) != BTA_GATT_OK) {
    APPL_TRACE_ERROR("bta_hh_le_read_char_dscrpt: No such descrpt exists: %s(0x%04x)",
                     bta_hh_le_uuid_name(descr_uuid), descr_uuid);
    return FALSE;
  }
  // TRUE tells the caller to stop here: the next step is taken when the read completes.
  if (BTA_GATTC_ReadCharDescr(p_cb->conn_id, &descr, 0))
    return TRUE;
  if (awaited)
    bta_hh_le_not_posted(p_cb);
  else
    APPL_TRACE_ERROR("bta_hh_le_read_char_dscrpt: read of 0x%04x found no buffer", descr_uuid);
  return TRUE;
}

/* Reads the Report Reference of each input slot from p_rpt on; FALSE when none is left. */
static BOOLEAN bta_hh_le_read_rpt_ref_from(tBTA_HH_DEV_CB *p_cb, UINT8 from) {
  for (UINT8 i = from; i < BTA_HH_LE_RPT_MAX; i++) {
    tBTA_HH_LE_RPT *p = &p_cb->hid_srvc[0].report[i];
    if (!p->in_use)
      break;
    if (p->rpt_type != BTA_HH_RPTT_INPUT)
      continue;
    tBTA_GATTC_CHAR_ID char_id;
    bta_hh_le_rpt_char_id(p, &char_id);
    // A slot whose characteristic has no such descriptor is passed over and the next input is
    // tried at once. One read at a time is out, and its completion goes on behind that slot.
    if (bta_hh_le_read_char_dscrpt(p_cb, &char_id, GATT_UUID_RPT_REF_DESCR))
      return TRUE;
  }
  return FALSE;
}

static void bta_hh_le_read_rpt_ref_descr(tBTA_HH_DEV_CB *p_cb, tBTA_HH_LE_RPT *p_rpt) {
  // With no reference left to read, the walk over the characteristics resumes where it stopped.
  if (p_rpt == NULL || !bta_hh_le_read_rpt_ref_from(p_cb, p_rpt->index))
    bta_hh_le_search_hid_chars(p_cb);
}

// Takes a slot for each Report characteristic of the service before any reference is read, then
// starts the chain of Report Reference reads.
static void bta_hh_le_expl_rpt(tBTA_HH_DEV_CB *p_cb, tBTA_GATTC_CHAR_ID *p_char_id,
                               tBT_UUID *p_uuid, UINT8 prop) {
  // A local copy, because each lookup for the next characteristic starts from the one found last.
  tBTA_GATTC_CHAR_ID char_id = *p_char_id;
  for (;;) {
    if (bta_hh_le_find_alloc_report_entry(
            p_cb, 0, GATT_UUID_HID_REPORT,
            (UINT8)((p_cb->cur_srvc_index << 4) | (char_id.char_id.inst_id & 0x0F)),
            prop) == NULL) {
      APPL_TRACE_ERROR("Add report entry failed !!!");
      // Reports beyond the tenth slot are left out; those already stored are still completed
      // below.
      break;
    }
    tBTA_GATTC_CHAR_ID next;
    if (BTA_GATTC_GetNextChar(p_cb->conn_id, &char_id, p_uuid, &next, &prop) != BTA_GATT_OK) {
      APPL_TRACE_DEBUG("all report searched");
      break;
    }
    char_id = next;
  }
  // Begins at slot 0 and so also covers a Battery Level slot, which was taken before the Reports.
  bta_hh_le_read_rpt_ref_descr(p_cb, &p_cb->hid_srvc[0].report[0]);
}

// Walks the table of characteristics. Those that need no answer from the peer are handled within
// the loop; after starting a read or write it returns, and the completion calls it again.
static void bta_hh_le_search_hid_chars(tBTA_HH_DEV_CB *p_cb) {
  tBTA_HH_LE_HID_SRVC *p_srvc = &p_cb->hid_srvc[0];
  for (;;) {
    // Ends at the end of the table, or early on an error other than a protocol mode one. Raising
    // the service index makes bta_hh_le_srvc_expl_srvc finish the discovery.
    if (p_srvc->cur_expl_char_idx >= BTA_HH_LE_DISC_CHAR_NUM ||
        (p_cb->status != BTA_HH_OK && p_cb->status != BTA_HH_ERR_PROTO)) {
      p_srvc->cur_expl_char_idx = 0;
      p_cb->cur_srvc_index++;
      bta_hh_le_srvc_expl_srvc(p_cb);
      return;
    }
    // The position is advanced before the characteristic is handled, so that the completion of a
    // read resumes with the next entry and not with the same one.
    UINT16 uuid = bta_hh_le_disc_char_uuid[p_srvc->cur_expl_char_idx++];
    tBTA_GATT_SRVC_ID srvc;
    bta_hh_le_srvc_id(&srvc, UUID_SERVCLASS_LE_HID, p_cb->cur_srvc_index);
    tBT_UUID cond;
    bta_hh_le_uuid16(&cond, uuid);
    tBTA_GATTC_CHAR_ID char_id;
    UINT8 prop = 0;
    if (BTA_GATTC_GetFirstChar(p_cb->conn_id, &srvc, &cond, &char_id, &prop) != BTA_GATT_OK) {
      // Other characteristics may be missing without consequence, but a missing Protocol Mode
      // still has to be settled: the helper then records report mode and returns FALSE, and the
      // loop runs out.
      if (uuid == GATT_UUID_HID_PROTO_MODE &&
          bta_hh_le_set_protocol_mode(p_cb, BTA_HH_MODE_CUR(p_cb->mode)))
        return;
      continue;
    }
    switch (uuid) {
      case GATT_UUID_HID_INFORMATION:
      case GATT_UUID_HID_REPORT_MAP:
        if (!BTA_GATTC_ReadCharacteristic(p_cb->conn_id, &char_id, 0))
          bta_hh_le_not_posted(p_cb);
        // Also left when the read found no buffer: the link is then being closed and the walk must
        // not go on.
        return;
      case GATT_UUID_HID_CONTROL_POINT:
        p_srvc->option_char |= BTA_HH_LE_CP_BIT;
        break;
      case GATT_UUID_HID_REPORT:
        bta_hh_le_expl_rpt(p_cb, &char_id, &cond, prop);
        // The Report Reference reads take over from here and come back to this walk when they are
        // done.
        return;
      case GATT_UUID_HID_BT_KB_INPUT:
      case GATT_UUID_HID_BT_KB_OUTPUT:
      case GATT_UUID_HID_BT_MOUSE_INPUT:
        // A boot characteristic is stored with instance 0, and no Report Reference is read for it
        // at this point, as its id and type are already fixed.
        if (bta_hh_le_find_alloc_report_entry(p_cb, p_cb->cur_srvc_index, uuid, 0, prop) == NULL)
          APPL_TRACE_ERROR("Add report entry failed !!!");
        break;
      case GATT_UUID_HID_PROTO_MODE:
        // Set before the call below, which tests this bit to see whether the characteristic
        // exists.
        p_srvc->option_char |= BTA_HH_LE_PROTO_MODE_BIT;
        if (bta_hh_le_set_protocol_mode(p_cb, BTA_HH_MODE_CUR(p_cb->mode)))
          return;
        break;
      default:
        break;
    }
  }
}

/* Stores a Report Reference value; FALSE when the peer refused it for want of authentication
 * (the connection is then closed). */
static BOOLEAN bta_hh_le_save_rpt_ref(tBTA_HH_DEV_CB *p_cb, tBTA_HH_LE_RPT *p_rpt,
                                      tBTA_GATTC_READ *p_data) {
  // A Report Reference has exactly two bytes, id and type: 0x02 0x01 is input report 2. A value of
  // any other length is not used.
  if (p_data->status == BTA_GATT_OK && p_data->p_value != NULL &&
      p_data->p_value->unformat.len == 2 && p_data->p_value->unformat.p_value != NULL) {
    const UINT8 *v = p_data->p_value->unformat.p_value;
    p_rpt->rpt_id = v[0];
    // The type comes from the peer and later indexes a table of four names, so anything above 3
    // becomes the reserved type 0.
    p_rpt->rpt_type = v[1] > BTA_HH_RPTT_FEATURE ? BTA_HH_RPTT_RESRV : v[1];
    APPL_TRACE_DEBUG("report ID: %d, type %s", p_rpt->rpt_id, bta_hh_le_rpt_name[p_rpt->rpt_type]);
    tBTA_HH_RPT_CACHE_ENTRY e;
    e.rpt_uuid = p_rpt->uuid;
    e.rpt_id = p_rpt->rpt_id;
    e.rpt_type = p_rpt->rpt_type;
    e.inst_id = p_rpt->inst_id;
    e.prop = p_rpt->prop;
    // Handed to the platform's cache, from which bta_hh_process_cache_rpt rebuilds the slots on a
    // later connection.
    bta_hh_le_co_rpt_info(p_cb->addr, &e, p_cb->app_id);
    return TRUE;
  }
  if (p_data->status == GATT_INSUF_AUTHENTICATION) {
    p_cb->status = BTA_HH_ERR_AUTH_FAILED;
    bta_hh_le_api_disc_act(p_cb);
    return FALSE;
  }
  // Any other failure leaves the slot with its defaults, and the discovery carries on.
  return TRUE;
}

// Gives the value and its length together; without a value the length is 0, so callers can test
// both without looking into the event.
static const UINT8 *bta_hh_le_value(tBTA_GATTC_READ *p_data, UINT16 *p_len) {
  if (p_data->p_value == NULL || p_data->p_value->unformat.p_value == NULL) {
    *p_len = 0;
    return NULL;
  }
  *p_len = p_data->p_value->unformat.len;
  return p_data->p_value->unformat.p_value;
}

void bta_hh_w4_le_read_char_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_buf) {
  tBTA_GATTC_READ *p_data = &p_buf->le_read;
  UINT16 uuid = p_data->char_id.uuid.uu.uuid16;
  UINT16 len = 0;
  const UINT8 *v = bta_hh_le_value(p_data, &len);
  // Handled before the status is looked at: a failed battery read also has to end this step, or
  // the discovery would stop here.
  if (uuid == GATT_UUID_BATTERY_LEVEL) {
    p_cb->hid_srvc[0].expl_incl_srvc = TRUE;
    bta_hh_le_srvc_expl_srvc(p_cb);
    return;
  }
  if (p_data->status != BTA_GATT_OK) {
    APPL_TRACE_ERROR("read uuid %s[0x%04x] error: %d", bta_hh_le_uuid_name(uuid), uuid,
                     p_data->status);
  } else if (uuid == GATT_UUID_HID_INFORMATION) {
    /* Four bytes: version, country code, flags. */
    if (v != NULL && len == 4) {
      // Little-endian: the bytes 0x11 0x01 give version 0x0111.
      p_cb->dscp_info.version = (UINT16)(v[0] | (v[1] << 8));
      p_cb->dscp_info.ctry_code = v[2];
      p_cb->dscp_info.flag = v[3];
    }
  } else if (uuid == GATT_UUID_HID_REPORT_MAP) {
    tBTA_HH_LE_HID_SRVC *p_srvc = &p_cb->hid_srvc[0];
    // A map from an earlier read is freed before the new one is stored.
    bta_hh_le_free_map(p_srvc);
    if (v != NULL && len != 0) {
      p_srvc->descriptor.dsc_list = (UINT8 *)GKI_getbuf(len);
      // If no buffer is left the map stays empty and the discovery still goes on.
      if (p_srvc->descriptor.dsc_list != NULL) {
        memcpy(p_srvc->descriptor.dsc_list, v, len);
        p_srvc->descriptor.dl_len = len;
      }
    }
    tBTA_GATTC_CHAR_ID char_id;
    bta_hh_le_char_id(&char_id, UUID_SERVCLASS_LE_HID, p_data->srvc_id.id.inst_id,
                      GATT_UUID_HID_REPORT_MAP, p_data->char_id.inst_id);
    // The descriptor's completion continues the walk; if there is none, the walk goes on below at
    // once.
    if (bta_hh_le_read_char_dscrpt(p_cb, &char_id, GATT_UUID_EXT_RPT_REF_DESCR))
      return;
  } else {
    APPL_TRACE_ERROR("Unexpected read %s(0x%04x)", bta_hh_le_uuid_name(uuid), uuid);
  }
  // Errors and unexpected values end up here as well, so one failed read does not hold the open
  // up.
  bta_hh_le_search_hid_chars(p_cb);
}

void bta_hh_w4_le_read_descr_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_buf) {
  tBTA_GATTC_READ *p_data = &p_buf->le_read;
  UINT16 descr = p_data->descr_type.uuid.uu.uuid16;
  UINT16 char_uuid = p_data->char_id.uuid.uu.uuid16;
  if (descr == GATT_UUID_EXT_RPT_REF_DESCR) {
    UINT16 len = 0;
    const UINT8 *v = bta_hh_le_value(p_data, &len);
    // Little-endian again: 0x19 0x2A gives 0x2A19, the Battery Level. A value that is missing or
    // malformed is skipped.
    if (p_data->status == BTA_GATT_OK && v != NULL && len == 2)
      p_cb->hid_srvc[0].ext_rpt_ref = (UINT16)(v[0] | (v[1] << 8));
    bta_hh_le_search_hid_chars(p_cb);
    return;
  }
  if (descr != GATT_UUID_RPT_REF_DESCR)
    return;
  tBTA_HH_LE_RPT *p_rpt = bta_hh_le_find_report_entry(p_cb, p_data->srvc_id.id.inst_id, char_uuid,
                                                      p_data->char_id.inst_id);
  // The slot no longer exists or was not taken; the rest of the references are given up and the
  // characteristic walk continues.
  if (p_rpt == NULL) {
    bta_hh_le_search_hid_chars(p_cb);
    return;
  }
  if (!bta_hh_le_save_rpt_ref(p_cb, p_rpt, p_data))
    return;
  // The chain goes on behind this slot. After slot 9 the index would be 10, outside the table, so
  // the walk resumes instead.
  if (p_rpt->index + 1 >= BTA_HH_LE_RPT_MAX ||
      !bta_hh_le_read_rpt_ref_from(p_cb, (UINT8)(p_rpt->index + 1)))
    bta_hh_le_search_hid_chars(p_cb);
}

/* ---- client configuration ---- */

static void bta_hh_le_write_rpt_clt_cfg(tBTA_HH_DEV_CB *p_cb, UINT8 srvc_inst) {
  // Turns on notifications for the inputs, one write at a time: clt_cfg_idx says where to start,
  // and the completion raises it and calls again.
  for (UINT8 i = p_cb->clt_cfg_idx; srvc_inst == 0 && i < BTA_HH_LE_RPT_MAX; i++) {
    tBTA_HH_LE_RPT *p = &p_cb->hid_srvc[0].report[i];
    if (!p->in_use)
      break;
    if (p->rpt_type != BTA_HH_RPTT_INPUT)
      continue;
    tBTA_GATTC_CHAR_ID char_id;
    bta_hh_le_rpt_char_id(p, &char_id);
    tBT_UUID cond;
    bta_hh_le_uuid16(&cond, GATT_UUID_CHAR_CLIENT_CONFIG);
    tBTA_GATTC_CHAR_DESCR_ID descr;
    // An input without this descriptor cannot be configured and is passed over.
    if (BTA_GATTC_GetFirstCharDescr(p_cb->conn_id, &char_id, &cond, &descr) != BTA_GATT_OK)
      continue;
    p->client_cfg_exist = TRUE;
    // The value 0x0001, low byte first, switches notifications on.
    UINT8 value[2] = {0x01, 0x00};
    tBTA_GATT_UNFMT data = {2, value};
    // Remembered before the write, because the completion marks the slot at this index.
    p_cb->clt_cfg_idx = i;
    if (!BTA_GATTC_WriteCharDescr(p_cb->conn_id, &descr, BTA_GATTC_TYPE_WRITE, &data, 0))
      bta_hh_le_not_posted(p_cb);
    return;
  }
  p_cb->clt_cfg_idx = 0;
  // The steps below belong to opening a device; in another state the configuration simply ends
  // here.
  if (p_cb->state != BTA_HH_W4_CONN_ST)
    return;
  p_cb->disc_active &= ~BTA_HH_LE_DISC_HIDS;
  // Scan parameters are used in report mode only, so in any other mode the open can be completed
  // without the second search.
  if (p_cb->mode != BTA_HH_PROTO_RPT_MODE) {
    bta_hh_le_open_cmpl(p_cb);
  } else {
    // Set before the search starts, so that bta_hh_le_srvc_search_cmpl knows which search has
    // ended and the open keeps waiting for it.
    p_cb->disc_active |= BTA_HH_LE_DISC_SCPS;
    tBT_UUID uuid;
    bta_hh_le_uuid16(&uuid, UUID_SERVCLASS_SCAN_PARAM);
    if (!BTA_GATTC_ServiceSearchRequest(p_cb->conn_id, &uuid))
      bta_hh_le_not_posted(p_cb);
  }
}

static void bta_hh_le_scpp_report(tBTA_HH_DEV_CB *p_cb, tBTA_HH_STATUS status) {
  // Cleared before the report, as the answer to the scan parameter request is going out now.
  p_cb->w4_evt = 0;
  bta_hh_report_status(BTA_HH_UPDATE_SCPP_EVT, status, p_cb->hid_handle);
}

// Completes a client configuration write. Writes for inputs belong to the chain of
// bta_hh_le_write_rpt_clt_cfg; the one for Scan Refresh is the last step of a scan parameter
// update.
void bta_hh_le_write_char_descr_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_buf) {
  tBTA_GATTC_WRITE *p_data = &p_buf->le_write;
  UINT16 descr = p_data->descr_type.uuid.uu.uuid16;
  UINT16 char_uuid = p_data->char_id.uuid.uu.uuid16;
  if (descr != GATT_UUID_CHAR_CLIENT_CONFIG) {
    APPL_TRACE_ERROR("Unexpected write to %s(0x%04x)", bta_hh_le_uuid_name(descr), descr);
    return;
  }
  switch (char_uuid) {
    case GATT_UUID_BATTERY_LEVEL:
    case GATT_UUID_HID_REPORT:
    case GATT_UUID_HID_BT_KB_INPUT:
    case GATT_UUID_HID_BT_MOUSE_INPUT: {
      UINT8 srvc_inst = p_data->srvc_id.id.inst_id;
      if (char_uuid == GATT_UUID_BATTERY_LEVEL) {
        /* A Battery Level of another service instance names no service record. */
        if (!p_cb->hid_srvc[0].in_use || p_cb->hid_srvc[0].incl_srvc_inst != srvc_inst)
          return;
        // The battery slot lives in the record of HID service 0, so the chain goes on with that
        // instance.
        srvc_inst = 0;
      }
      if (srvc_inst != 0)
        return;
      // The slot counts as configured only if the peer accepted the write; the bound keeps a stray
      // completion from writing past the table.
      if (p_data->status == BTA_GATT_OK && p_cb->clt_cfg_idx < BTA_HH_LE_RPT_MAX)
        p_cb->hid_srvc[0].report[p_cb->clt_cfg_idx].client_cfg_value = 1;
      // Raised after a failure too, otherwise the same descriptor would be written again and
      // again.
      p_cb->clt_cfg_idx++;
      bta_hh_le_write_rpt_clt_cfg(p_cb, srvc_inst);
      break;
    }
    case GATT_UUID_SCAN_REFRESH:
      if (p_data->status != BTA_GATT_OK) {
        bta_hh_le_scpp_report(p_cb, BTA_HH_ERR);
      } else {
        // With both bits set, later updates do not configure Scan Refresh a second time.
        p_cb->scps_notify = BTA_HH_LE_SCPS_NOTIFY_SPT | BTA_HH_LE_SCPS_NOTIFY_ENB;
        bta_hh_le_scpp_report(p_cb, BTA_HH_OK);
      }
      break;
    default:
      APPL_TRACE_ERROR("Unknown char ID clt cfg: 0x%04x", char_uuid);
      break;
  }
}

/* ---- the open's completion ---- */

static void bta_hh_le_open_cmpl(tBTA_HH_DEV_CB *p_cb) {
  // Each branch of the open calls this when it ends; only the last one, with no bit left, gets
  // past this check.
  if (p_cb->disc_active != 0)
    return;
  // The registrations stand before the device is reported open, and Battery Level is included this
  // once (TRUE).
  bta_hh_le_register_input_notif(p_cb, 0, p_cb->mode, TRUE);
  bta_hh_sm_execute(p_cb, BTA_HH_OPEN_CMPL_EVT, NULL);
  // Looked at after the event has run, so that a device whose open ended in an error gets neither
  // an MTU request nor a place on the background list.
  if (p_cb->status == BTA_HH_OK) {
    BTA_GATTC_ConfigureMTU(p_cb->conn_id, BTA_HH_LE_MTU);
    // TRUE: only a device with a known link key is kept for automatic reconnection.
    bta_hh_le_add_dev_bg_conn(p_cb, TRUE);
  }
}

static void bta_hh_le_dis_cback(BD_ADDR addr, tDIS_VALUE *p_dis_value) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_le_find_dev_cb_by_bda(addr);
  if (p_cb == NULL) {
    APPL_TRACE_ERROR("received unexpected/error DIS callback");
    return;
  }
  /* A read that brought no value still ends this branch of the open. */
  p_cb->disc_active &= ~BTA_HH_LE_DISC_DIS;
  if (p_dis_value == NULL) {
    APPL_TRACE_ERROR("received unexpected/error DIS callback");
  } else if (p_dis_value->attr_mask & DIS_ATTR_PNP_ID_BIT) {
    p_cb->dscp_info.vendor_id = p_dis_value->pnp_id.vendor_id;
    p_cb->dscp_info.product_id = p_dis_value->pnp_id.product_id;
    p_cb->dscp_info.version = p_dis_value->pnp_id.product_version;
  }
  // This may be the last branch to end, so the open is tried here as well.
  bta_hh_le_open_cmpl(p_cb);
}

/* ---- transactions ---- */

/* Writes a report (its id in the first byte) to its slot; FALSE when nothing was written. The
 * buffer is freed in every case. */
static BOOLEAN bta_hh_le_write_rpt(tBTA_HH_DEV_CB *p_cb, tBTA_GATTC_WRITE_TYPE write_type,
                                   UINT8 r_type, BT_HDR *p_buf, UINT16 w4_evt) {
  if (p_buf == NULL) {
    APPL_TRACE_ERROR("bta_hh_le_write_rpt: Illegal data.");
    return FALSE;
  }
  // The report starts offset bytes behind the buffer's header, not directly behind it.
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  // An empty buffer has no id byte to look at. Writing without a response is meant for output
  // reports alone; input and feature reports must be written with one.
  if (p_buf->len == 0 ||
      (write_type == BTA_GATTC_TYPE_WRITE_NO_RSP && r_type != BTA_HH_RPTT_OUTPUT)) {
    APPL_TRACE_ERROR(
        "Wrong report type or zero data length! Write Command only valid for output report!");
    GKI_freebuf(p_buf);
    return FALSE;
  }
  tBTA_HH_LE_RPT *p_rpt =
      bta_hh_le_find_rpt_by_idtype(p_cb->hid_srvc[0].report, p_cb->mode, r_type, p[0]);
  if (p_rpt == NULL) {
    APPL_TRACE_ERROR("bta_hh_le_write_rpt: no matching report");
    GKI_freebuf(p_buf);
    return FALSE;
  }
  // Set only after the checks, so that a refused report does not disturb a wait already running.
  p_cb->w4_evt = w4_evt;
  tBTA_GATTC_CHAR_ID char_id;
  bta_hh_le_rpt_char_id(p_rpt, &char_id);
  // The id byte picks the slot and is not sent: a 5-byte buffer leads to a 4-byte write of the
  // data behind the id.
  BOOLEAN posted = BTA_GATTC_WriteCharValue(p_cb->conn_id, &char_id, write_type,
                                            (UINT16)(p_buf->len - 1), p + 1, 0);
  GKI_freebuf(p_buf);
  if (!posted)
    bta_hh_le_not_posted(p_cb);
  // TRUE even if the write was not posted, since bta_hh_le_not_posted has answered by then and a
  // FALSE would bring a second answer.
  return TRUE;
}

static void bta_hh_le_get_rpt(tBTA_HH_DEV_CB *p_cb, UINT8 r_type, UINT8 rpt_id) {
  tBTA_HH_LE_RPT *p_rpt =
      bta_hh_le_find_rpt_by_idtype(p_cb->hid_srvc[0].report, p_cb->mode, r_type, rpt_id);
  if (p_rpt == NULL) {
    APPL_TRACE_ERROR("bta_hh_le_get_rpt: no matching report");
    /* The application waits for an answer: it gets one at once. */
    bta_hh_report_status(BTA_HH_GET_RPT_EVT, BTA_HH_ERR, p_cb->hid_handle);
    return;
  }
  // The completion is accepted only while this event is awaited, so it has to be set before the
  // read is started.
  p_cb->w4_evt = BTA_HH_GET_RPT_EVT;
  tBTA_GATTC_CHAR_ID char_id;
  bta_hh_le_rpt_char_id(p_rpt, &char_id);
  if (!BTA_GATTC_ReadCharacteristic(p_cb->conn_id, &char_id, 0))
    bta_hh_le_not_posted(p_cb);
}

static void bta_hh_le_get_protocol_mode(tBTA_HH_DEV_CB *p_cb) {
  p_cb->w4_evt = BTA_HH_GET_PROTO_EVT;
  // With the characteristic, the peer is asked and bta_hh_le_proc_get_proto_cmpl answers.
  if (p_cb->hid_srvc[0].in_use && (p_cb->hid_srvc[0].option_char & BTA_HH_LE_PROTO_MODE_BIT)) {
    tBTA_GATTC_CHAR_ID char_id;
    bta_hh_le_char_id(&char_id, UUID_SERVCLASS_LE_HID, 0, GATT_UUID_HID_PROTO_MODE, 0);
    if (!BTA_GATTC_ReadCharacteristic(p_cb->conn_id, &char_id, 0))
      bta_hh_le_not_posted(p_cb);
    return;
  }
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  d.hs_data.status = BTA_HH_OK;
  d.hs_data.handle = p_cb->hid_handle;
  // Without it the device can only be in report mode, so the answer is given at once and no wait
  // is left behind.
  d.hs_data.rsp_data.proto_mode = BTA_HH_PROTO_RPT_MODE;
  p_cb->w4_evt = 0;
  bta_hh_report(BTA_HH_GET_PROTO_EVT, &d);
}

// Maps a classic HID transaction to its GATT counterpart. Get and set requests are answered later
// through w4_evt, or at once if nothing could be started.
void bta_hh_le_write_dev_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  tBTA_HH_CMD_DATA *p_cmd = &p_data->api_sndcmd;
  BT_HDR *p_buf = p_cmd->p_data;
  // Taken out of the message, so that this function alone decides when the buffer is freed.
  p_cmd->p_data = NULL;
  switch (p_cmd->t_type) {
    case HID_TRANS_CONTROL:
      // The Control Point knows two commands, 0 to suspend and 1 to leave suspend. Other control
      // operations send nothing to an LE device.
      if (p_cmd->param == BTA_HH_CTRL_SUSPEND || p_cmd->param == BTA_HH_CTRL_EXIT_SUSPEND) {
        UINT8 value = p_cmd->param == BTA_HH_CTRL_SUSPEND ? 0 : 1;
        tBTA_GATTC_CHAR_ID char_id;
        bta_hh_le_char_id(&char_id, UUID_SERVCLASS_LE_HID, 0, GATT_UUID_HID_CONTROL_POINT, 0);
        BTA_GATTC_WriteCharValue(p_cb->conn_id, &char_id, BTA_GATTC_TYPE_WRITE_NO_RSP, 1, &value,
                                 0);
      }
      break;
    case HID_TRANS_GET_REPORT:
      /* The request carries the classic size flag beside the type. */
      bta_hh_le_get_rpt(p_cb, (UINT8)(p_cmd->param & 0x03), p_cmd->rpt_id);
      break;
    case HID_TRANS_SET_REPORT:
      /* The application waits for an answer: a report that cannot be written gets one at
       * once. */
      if (!bta_hh_le_write_rpt(p_cb, BTA_GATTC_TYPE_WRITE, p_cmd->param, p_buf, BTA_HH_SET_RPT_EVT))
        bta_hh_report_status(BTA_HH_SET_RPT_EVT, BTA_HH_ERR, p_cb->hid_handle);
      // bta_hh_le_write_rpt has freed the buffer in each case; clearing the pointer keeps the end
      // of this function from freeing it again.
      p_buf = NULL;
      break;
    case HID_TRANS_GET_PROTOCOL:
      bta_hh_le_get_protocol_mode(p_cb);
      break;
    case HID_TRANS_SET_PROTOCOL:
      p_cb->w4_evt = BTA_HH_SET_PROTO_EVT;
      // The helper would return FALSE here without a report, so this case is answered before it is
      // called.
      if ((p_cb->hid_srvc[0].option_char & BTA_HH_LE_PROTO_MODE_BIT) &&
          p_cb->mode == p_cmd->param) {
        /* Already in force: nothing is written, and the answer comes at once. */
        p_cb->w4_evt = 0;
        bta_hh_report_status(BTA_HH_SET_PROTO_EVT, BTA_HH_OK, p_cb->hid_handle);
        break;
      }
      if (!bta_hh_le_set_protocol_mode(p_cb, p_cmd->param))
        p_cb->w4_evt = 0; /* answered already, without a write */
      break;
    case HID_TRANS_DATA:
      // Data is sent as an output report without a response. The return value is not used, so a
      // report that matches no slot is traced and not reported to the application.
      bta_hh_le_write_rpt(p_cb, BTA_GATTC_TYPE_WRITE_NO_RSP, BTA_HH_RPTT_OUTPUT, p_buf,
                          BTA_HH_DATA_EVT);
      p_buf = NULL;
      break;
    default:
      APPL_TRACE_ERROR("unsupported trsanction for LE HID device: %d", p_cmd->t_type);
      break;
  }
  // Reached with a buffer when a transaction that takes none was given one.
  if (p_buf != NULL)
    GKI_freebuf(p_buf);
}

static void bta_hh_le_proc_get_rpt_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_GATTC_READ *p_data) {
  // A read that nobody waits for, or one that comes after its request was answered, is not
  // reported.
  if (p_cb->w4_evt != BTA_HH_GET_RPT_EVT) {
    APPL_TRACE_ERROR("Unexpected READ cmpl, w4_evt = %d", p_cb->w4_evt);
    return;
  }
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  // Starts out as an error and becomes OK only when the report has been copied, so a failed read,
  // an unknown slot and a missing buffer all give the same answer.
  d.hs_data.status = BTA_HH_ERR;
  d.hs_data.handle = p_cb->hid_handle;
  BT_HDR *p_buf = NULL;
  UINT16 len = 0;
  const UINT8 *v = bta_hh_le_value(p_data, &len);
  if (p_data->status == BTA_GATT_OK) {
    tBTA_HH_LE_RPT *p_rpt = bta_hh_le_find_report_entry(
        p_cb, p_data->srvc_id.id.inst_id, p_data->char_id.uuid.uu.uuid16, p_data->char_id.inst_id);
    if (p_rpt != NULL && v != NULL) {
      // Room for the header, one id byte and the value: an 8-byte value makes a report of 9 bytes.
      p_buf = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + len + 1));
      if (p_buf != NULL) {
        p_buf->len = (UINT16)(len + 1);
        p_buf->offset = 0;
        p_buf->layer_specific = 0;
        UINT8 *p = (UINT8 *)(p_buf + 1);
        // The id is put in front, as the application expects for a report and as it has to supply
        // when it sets one.
        p[0] = p_rpt->rpt_id;
        memcpy(p + 1, v, len);
        d.hs_data.status = BTA_HH_OK;
        d.hs_data.rsp_data.p_rpt_data = p_buf;
      }
    }
  }
  p_cb->w4_evt = 0;
  bta_hh_report(BTA_HH_GET_RPT_EVT, &d);
  // The application sees the buffer during the callback only and has to copy what it wants to
  // keep.
  if (p_buf != NULL)
    GKI_freebuf(p_buf);
}

static void bta_hh_le_proc_get_proto_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_GATTC_READ *p_data) {
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  d.hs_data.status = BTA_HH_ERR;
  d.hs_data.handle = p_cb->hid_handle;
  // On failure the answer still carries the mode known locally, next to the error status.
  d.hs_data.rsp_data.proto_mode = BTA_HH_MODE_CUR(p_cb->mode);
  UINT16 len = 0;
  const UINT8 *v = bta_hh_le_value(p_data, &len);
  if (p_data->status == BTA_GATT_OK && v != NULL && len == 1) {
    d.hs_data.status = BTA_HH_OK;
    // The wire value 0 means boot and any other value is taken as report. The block adopts the
    // peer's answer, which also clears a requested mode in the high nibble.
    p_cb->mode = v[0] == 0 ? BTA_HH_PROTO_BOOT_MODE : BTA_HH_PROTO_RPT_MODE;
    d.hs_data.rsp_data.proto_mode = p_cb->mode;
  }
  p_cb->w4_evt = 0;
  bta_hh_report(BTA_HH_GET_PROTO_EVT, &d);
}

// Completion of a read on an open device. During an open the same GATT event goes to
// bta_hh_w4_le_read_char_cmpl, which drives the discovery instead.
void bta_hh_le_read_char_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_buf) {
  tBTA_GATTC_READ *p_data = &p_buf->le_read;
  UINT16 uuid = p_data->char_id.uuid.uu.uuid16;
  switch (uuid) {
    case GATT_UUID_BATTERY_LEVEL:
    case GATT_UUID_HID_BT_KB_INPUT:
    case GATT_UUID_HID_BT_KB_OUTPUT:
    case GATT_UUID_HID_BT_MOUSE_INPUT:
    case GATT_UUID_HID_REPORT:
      bta_hh_le_proc_get_rpt_cmpl(p_cb, p_data);
      break;
    case GATT_UUID_HID_PROTO_MODE:
      bta_hh_le_proc_get_proto_cmpl(p_cb, p_data);
      break;
    default:
      APPL_TRACE_ERROR("Unexpected Read UUID: 0x%04x", uuid);
      break;
  }
}

void bta_hh_le_read_descr_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_buf) {
  tBTA_GATTC_READ *p_data = &p_buf->le_read;
  UINT16 descr = p_data->descr_type.uuid.uu.uuid16;
  if (descr != GATT_UUID_CHAR_CLIENT_CONFIG) {
    APPL_TRACE_ERROR("unknown descriptor read complete for uuid: 0x%04x", descr);
    return;
  }
  tBTA_HH_LE_RPT *p_rpt = bta_hh_le_find_report_entry(
      p_cb, p_data->srvc_id.id.inst_id, p_data->char_id.uuid.uu.uuid16, p_data->char_id.inst_id);
  UINT16 len = 0;
  const UINT8 *v = bta_hh_le_value(p_data, &len);
  // Little-endian, so 0x01 0x00 gives 1. The value is only stored in the slot, where it decides on
  // the next registration; no event goes to the application.
  if (p_rpt != NULL && p_data->status == BTA_GATT_OK && v != NULL && len == 2)
    p_rpt->client_cfg_value = (UINT16)(v[0] | (v[1] << 8));
}

void bta_hh_w4_le_write_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_buf) {
  tBTA_GATTC_WRITE *p_data = &p_buf->le_write;
  // During an open only the protocol mode write moves things on.
  if (p_data->char_id.uuid.uu.uuid16 != GATT_UUID_HID_PROTO_MODE)
    return;
  if (p_data->status != BTA_GATT_OK) {
    // The requested mode is dropped and the current one kept. BTA_HH_ERR_PROTO does not stop the
    // discovery, which tolerates it.
    p_cb->mode &= 0x0F;
    p_cb->status = BTA_HH_ERR_PROTO;
  } else {
    p_cb->status = BTA_HH_OK;
    // The peer accepted, so the requested mode becomes the current one: 0x10 turns into 1, boot
    // mode.
    p_cb->mode = (tBTA_HH_PROTO_MODE)(p_cb->mode >> 4);
  }
  // With the bit set, the write was part of the discovery, whose walk continues; otherwise the
  // slots came from the cache and the open is ready.
  if (p_cb->disc_active & BTA_HH_LE_DISC_HIDS)
    bta_hh_le_search_hid_chars(p_cb);
  else
    bta_hh_le_open_cmpl(p_cb);
}

void bta_hh_le_write_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_buf) {
  tBTA_GATTC_WRITE *p_data = &p_buf->le_write;
  // No request is waiting, as after one that bta_hh_le_not_posted has answered, so there is
  // nothing to report.
  if (p_cb->w4_evt == 0)
    return;
  UINT16 uuid = p_data->char_id.uuid.uu.uuid16;
  tBTA_HH_STATUS status = p_data->status == BTA_GATT_OK ? BTA_HH_OK : BTA_HH_ERR;
  switch (uuid) {
    case GATT_UUID_HID_BT_KB_INPUT:
    case GATT_UUID_HID_BT_KB_OUTPUT:
    case GATT_UUID_HID_BT_MOUSE_INPUT:
    case GATT_UUID_HID_REPORT: {
      // The same code answers a set report and a plain data write; the event kept in w4_evt tells
      // which.
      UINT16 evt = p_cb->w4_evt;
      p_cb->w4_evt = 0;
      bta_hh_report_status(evt, status, p_cb->hid_handle);
      break;
    }
    case GATT_UUID_HID_PROTO_MODE: {
      if (status == BTA_HH_OK) {
        p_cb->mode = (tBTA_HH_PROTO_MODE)(p_cb->mode >> 4);
        // The shift has to come first, since the new mode decides which inputs are registered and
        // which are dropped.
        bta_hh_le_register_input_notif(p_cb, p_data->srvc_id.id.inst_id, p_cb->mode, FALSE);
      }
      // After a failure this removes the requested mode; after a success the high nibble is
      // already 0 and nothing changes.
      p_cb->mode &= 0x0F;
      UINT16 evt = p_cb->w4_evt;
      p_cb->w4_evt = 0;
      bta_hh_report_status(evt, status, p_cb->hid_handle);
      break;
    }
    case GATT_UUID_SCAN_INT_WINDOW: {
      if (status != BTA_HH_OK) {
        bta_hh_le_scpp_report(p_cb, BTA_HH_ERR);
        break;
      }
      // The first successful update also switches on the peer's Scan Refresh notification,
      // provided that it can notify, is not yet enabled and a link key is known.
      if ((p_cb->scps_notify & (BTA_HH_LE_SCPS_NOTIFY_SPT | BTA_HH_LE_SCPS_NOTIFY_ENB)) ==
              BTA_HH_LE_SCPS_NOTIFY_SPT &&
          bta_hh_le_link_key_known(p_cb->addr)) {
        tBTA_GATTC_CHAR_ID char_id;
        bta_hh_le_char_id(&char_id, UUID_SERVCLASS_SCAN_PARAM, 0, GATT_UUID_SCAN_REFRESH, 0);
        tBT_UUID cond;
        bta_hh_le_uuid16(&cond, GATT_UUID_CHAR_CLIENT_CONFIG);
        tBTA_GATTC_CHAR_DESCR_ID descr;
        if (BTA_GATTC_GetFirstCharDescr(p_cb->conn_id, &char_id, &cond, &descr) == BTA_GATT_OK) {
          UINT8 value[2] = {0x01, 0x00};
          tBTA_GATT_UNFMT data = {2, value};
          if (!BTA_GATTC_WriteCharDescr(p_cb->conn_id, &descr, BTA_GATTC_TYPE_WRITE, &data, 0)) {
            bta_hh_le_not_posted(p_cb);
            // The request has already been answered as failed, so the success report below must
            // not follow.
            break;
          }
          // No report yet: the descriptor write's completion in bta_hh_le_write_char_descr_cmpl
          // answers the application.
          BTA_GATTC_RegisterForNotifications(bta_hh_cb.gatt_if, p_cb->addr, &char_id);
          break;
        }
      }
      // Reached when there is nothing to configure. Both bits are set, so later updates come
      // straight to this answer.
      p_cb->scps_notify = BTA_HH_LE_SCPS_NOTIFY_SPT | BTA_HH_LE_SCPS_NOTIFY_ENB;
      bta_hh_le_scpp_report(p_cb, BTA_HH_OK);
      break;
    }
    default:
      break;
  }
}

void bta_hh_le_update_scpp(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_buf) {
  // Needs an LE device in plain report mode that offers the Scan Parameters service. A mode byte
  // with a requested mode in its high nibble does not pass either.
  if (!p_cb->is_le_device || p_cb->mode != BTA_HH_PROTO_RPT_MODE || !p_cb->scps_supported) {
    APPL_TRACE_ERROR(
        "Can not set ScPP scan paramter as boot host, or remote does not support ScPP ");
    bta_hh_report_status(BTA_HH_UPDATE_SCPP_EVT, BTA_HH_ERR, p_cb->hid_handle);
    return;
  }
  p_cb->w4_evt = BTA_HH_UPDATE_SCPP_EVT;
  UINT8 value[4];
  // Interval and window go out low byte first: 0x0060 and 0x0030 become 60 00 30 00.
  value[0] = (UINT8)p_buf->le_scpp_update.scan_int;
  value[1] = (UINT8)(p_buf->le_scpp_update.scan_int >> 8);
  value[2] = (UINT8)p_buf->le_scpp_update.scan_win;
  value[3] = (UINT8)(p_buf->le_scpp_update.scan_win >> 8);
  tBTA_GATTC_CHAR_ID char_id;
  bta_hh_le_char_id(&char_id, UUID_SERVCLASS_SCAN_PARAM, 0, GATT_UUID_SCAN_INT_WINDOW, 0);
  if (!BTA_GATTC_WriteCharValue(p_cb->conn_id, &char_id, BTA_GATTC_TYPE_WRITE_NO_RSP, 4, value, 0))
    bta_hh_le_not_posted(p_cb);
}

/* ---- close and failure ---- */

void bta_hh_gatt_close(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  // There is no event data when the close is run locally by bta_hh_le_api_disc_act; the reason is
  // then unknown.
  tBTA_HH_LE_CLOSE *p_close = p_data != NULL ? &p_data->le_close : NULL;
  bta_hh_co_close(p_cb->hid_handle, p_cb->app_id);
  bta_hh_report_status(BTA_HH_CLOSE_EVT, p_cb->status, p_cb->hid_handle);
  // A request still waiting for its answer ends with the link, so no later completion is taken for
  // it.
  p_cb->w4_evt = 0;
  // While the module is being disabled the close only advances the disable, and the device must
  // not go back on the background list.
  if (bta_hh_cb.w4_disable) {
    bta_hh_disc_cmpl();
    return;
  }
  // A timeout suggests that the device went out of range or to sleep, so it is put on the list
  // without asking for a link key. After other reasons it is not added here.
  if (p_close != NULL && p_close->reason == HCI_ERR_CONNECTION_TOUT)
    bta_hh_le_add_dev_bg_conn(p_cb, FALSE);
}

void bta_hh_le_open_fail(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  tBTA_HH_LE_CLOSE *p_close = p_data != NULL ? &p_data->le_close : NULL;
  if (p_cb->disc_active & BTA_HH_LE_DISC_HIDS) {
    /* The reports cached so far are only part of the device's: a later connection would
     * rebuild it from them without a discovery. The next one discovers it whole. */
    bta_hh_le_co_reset_rpt_cache(p_cb->addr, p_cb->app_id);
    // The app id of 0 and the emptied slots lead the next connection to a full discovery.
    bta_hh_le_clear_service(p_cb);
  }
  // All branches are given up, so a late callback of one of them does not find others to wait for.
  p_cb->disc_active = 0;
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  bdcpy(d.conn.bda, p_cb->addr);
  // The block's status names the exact cause and wins. If it is OK, a nonzero close reason gives
  // the general error, and a close without a reason is reported as OK.
  if (p_cb->status != BTA_HH_OK)
    d.conn.status = p_cb->status;
  else
    d.conn.status = (p_close != NULL && p_close->reason != 0) ? BTA_HH_ERR : BTA_HH_OK;
  d.conn.handle = p_cb->hid_handle;
  d.conn.le_hid = TRUE;
  d.conn.scps_supported = p_cb->scps_supported;
  bta_hh_report(BTA_HH_OPEN_EVT, &d);
}

/* ---- the GATT client's callback ---- */

static void bta_hh_le_post_close(tBTA_GATTC_CLOSE *p_data) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_le_find_dev_cb_by_bda(p_data->remote_bda);
  if (p_cb == NULL)
    return;
  tBTA_HH_LE_CLOSE msg;
  memset(&msg, 0, sizeof(msg));
  // The close is posted instead of being run here, so it takes its turn behind events already
  // queued for the device.
  msg.hdr.event = BTA_HH_GATT_CLOSE_EVT;
  msg.hdr.layer_specific = p_cb->hid_handle;
  msg.conn_id = p_data->conn_id;
  msg.reason = p_data->reason;
  // Cleared now and not when the message is handled, so that events of the dead link arriving in
  // between find no block.
  p_cb->conn_id = BTA_HH_LE_INVALID_CONN_ID;
  // The key joins handle and event: for handle 16 and this event, 0x150C, it is 0x0010150C. A
  // close and an open of the same device thus have different keys.
  bta_sys_post_or_keep(&bta_hh_kept, &msg.hdr, sizeof(msg),
                       ((UINT32)p_cb->hid_handle << 16) | BTA_HH_GATT_CLOSE_EVT, BTU_PEND_END);
}

/* A GATT open of a device; one that comes while the module's events are kept (a close among them)
 * waits behind them, so that it never overtakes the close of the device's last link. */
static void bta_hh_le_gatt_open(const tBTA_GATTC_OPEN *p_open) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_le_find_dev_cb_by_bda(p_open->remote_bda);
  if (p_cb == NULL)
    return;
  // With nothing kept, no close can be overtaken and the open runs at once.
  if (!btu_pend_waiting(&bta_hh_kept.pend)) {
    bta_hh_le_run(p_cb, BTA_HH_GATT_OPEN_EVT, *p_open, &tBTA_HH_DATA::le_open);
    return;
  }
  tBTA_HH_LE_OPEN_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_HH_GATT_OPEN_EVT;
  msg.hdr.layer_specific = p_cb->hid_handle;
  // Copied whole into the message, because the event's record belongs to the caller of the
  // callback.
  msg.open = *p_open;
  bta_sys_post_or_keep(&bta_hh_kept, &msg.hdr, sizeof(msg),
                       ((UINT32)p_cb->hid_handle << 16) | BTA_HH_GATT_OPEN_EVT, BTU_PEND_OPEN);
}

/* A kept open is handed on in its place in the list: it runs now, even while later events are
 * still kept (keeping it again would put it behind them, a later close among them). */
void bta_hh_le_kept_open(const tBTA_HH_LE_OPEN_MSG *p_msg) {
  // Looked up again by address, since the device may have been removed while the open was waiting.
  tBTA_HH_DEV_CB *p_cb = bta_hh_le_find_dev_cb_by_bda(p_msg->open.remote_bda);
  if (p_cb != NULL)
    bta_hh_le_run(p_cb, BTA_HH_GATT_OPEN_EVT, p_msg->open, &tBTA_HH_DATA::le_open);
}

// Entry for all events of the GATT client. Opens and completed reads and writes run through the
// state machine, where the block's state picks the action; closes are posted; search results and
// notifications are handled directly.
static void bta_hh_gattc_callback(tBTA_GATTC_EVT event, tBTA_GATTC *p_data) {
  switch (event) {
    case BTA_GATTC_REG_EVT: {
      tBTA_HH d;
      memset(&d, 0, sizeof(d));
      if (p_data->reg_oper.status == BTA_GATT_OK) {
        bta_hh_cb.gatt_if = p_data->reg_oper.client_if;
        d.status = BTA_HH_OK;
      } else {
        bta_hh_cb.gatt_if = 0;
        d.status = BTA_HH_ERR;
      }
      if (d.status != BTA_HH_OK && !bta_hh_cb.le_dereg_pending) {
        /* The enable failed and the owner takes the service as off, with no disable to come:
         * it is off here too (no HID host registration, no callback), so the next enable
         * starts afresh and a later disable does not wait for a registration that is over. */
        tBTA_HH_CBACK *p_cback = bta_hh_cb.p_cback;
        // The callback pointer was saved before this, because the memset wipes the control block
        // and the application still has to be told.
        HID_HostDeregister();
        memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
        if (p_cback != NULL)
          p_cback(BTA_HH_ENABLE_EVT, &d);
        return;
      }
      bta_hh_report(BTA_HH_ENABLE_EVT, &d);
      /* The disable that came meanwhile goes on now: without a registration it is over. */
      if (bta_hh_cb.le_dereg_pending) {
        // Cleared before the disable goes on, so that it is carried out once.
        bta_hh_cb.le_dereg_pending = FALSE;
        if (bta_hh_cb.gatt_if != 0)
          bta_hh_le_post_dereg();
        else
          bta_hh_cleanup_disable(BTA_HH_ERR);
      }
      return;
    }
    case BTA_GATTC_DEREG_EVT:
      // The end of the client's registration is also the end of the disable, which was waiting for
      // this event.
      bta_hh_cleanup_disable(p_data->reg_oper.status == BTA_GATT_OK ? BTA_HH_OK : BTA_HH_ERR);
      return;
    case BTA_GATTC_OPEN_EVT:
      bta_hh_le_gatt_open(&p_data->open);
      return;
    // Reads and writes name their device by connection id, so those of a link that is already gone
    // are dropped on the way.
    case BTA_GATTC_READ_CHAR_EVT:
      bta_hh_le_run_conn(BTA_HH_GATT_READ_CHAR_CMPL_EVT, p_data->read, &tBTA_HH_DATA::le_read);
      return;
    case BTA_GATTC_READ_DESCR_EVT:
      bta_hh_le_run_conn(BTA_HH_GATT_READ_DESCR_CMPL_EVT, p_data->read, &tBTA_HH_DATA::le_read);
      return;
    case BTA_GATTC_WRITE_CHAR_EVT:
      bta_hh_le_run_conn(BTA_HH_GATT_WRITE_CHAR_CMPL_EVT, p_data->write, &tBTA_HH_DATA::le_write);
      return;
    case BTA_GATTC_WRITE_DESCR_EVT:
      bta_hh_le_run_conn(BTA_HH_GATT_WRITE_DESCR_CMPL_EVT, p_data->write, &tBTA_HH_DATA::le_write);
      return;
    case BTA_GATTC_CLOSE_EVT:
      bta_hh_le_post_close(&p_data->close);
      return;
    case BTA_GATTC_SEARCH_CMPL_EVT:
      bta_hh_le_srvc_search_cmpl(&p_data->search_cmpl);
      return;
    case BTA_GATTC_SEARCH_RES_EVT:
      bta_hh_le_search_result(&p_data->srvc_res);
      return;
    case BTA_GATTC_NOTIF_EVT:
      bta_hh_le_input_rpt_notify(&p_data->notify);
      return;
    // The outcome is only traced: the device was already reported open when the MTU was requested,
    // and nothing waits for it.
    case BTA_GATTC_CFG_MTU_EVT:
      if (p_data->cfg_mtu.status != BTA_GATT_OK)
        APPL_TRACE_ERROR("BTA_GATTC_CFG_MTU_EVT failed status:%x", p_data->cfg_mtu.status);
      return;
    default:
      return;
  }
}

/* The characteristic's Client Characteristic Configuration of an input report, read on
 * request; the value arrives with the descriptor read's completion. */
void bta_hh_le_hid_read_rpt_clt_cfg(BD_ADDR bd_addr, UINT8 rpt_id) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_le_find_dev_cb_by_bda(bd_addr);
  if (p_cb == NULL) {
    APPL_TRACE_ERROR("unknown device");
    return;
  }
  // The slot is searched among the input reports of the current mode, so the same id can lead to a
  // Report or to a boot characteristic.
  tBTA_HH_LE_RPT *p_rpt =
      bta_hh_le_find_rpt_by_idtype(p_cb->hid_srvc[0].report, p_cb->mode, BTA_HH_RPTT_INPUT, rpt_id);
  if (p_rpt == NULL) {
    APPL_TRACE_ERROR("bta_hh_le_hid_read_rpt_clt_cfg: no matching report");
    return;
  }
  tBTA_GATTC_CHAR_ID char_id;
  bta_hh_le_rpt_char_id(p_rpt, &char_id);
  // FALSE because nothing waits for this read: if it finds no buffer, another request's pending
  // answer must not be used up.
  bta_hh_le_read_char_dscrpt(p_cb, &char_id, GATT_UUID_CHAR_CLIENT_CONFIG, FALSE);
}
