/* Battery services: up to four instances of the Battery Level characteristic whose values
 * the application supplies when a peer asks. */
#include <string.h>

#include "stack/srvc/srvc_int.h"

// Turns GATT reads and writes on battery attributes into application callbacks, and the
// application's answers back into GATT responses. Battery_Instantiate builds a service in the next
// free slot of battery_cb; it needs the GATT interface that srvc_eng_init registers. A request
// finds its instance by handle, leaves a note there of the event, handle and connection block
// index, and calls the application. Battery_Rsp finds that note by application id and event,
// encodes the value, clears the note and sends through srvc_sr_rsp. Battery_Notify stands outside
// this exchange and sends a level unasked.
tBATTERY_CB battery_cb;

#define BA_SERVICE_HANDLES 6 /* declaration, level (2), three descriptors */
// One byte each for format, exponent and name space, two each for unit and description: 3 + 4 = 7.
#define BA_PRES_FMT_SIZE 7

/* The created instance that owns a handle, or null. */
static tBA_INST *battery_find_inst_by_handle(UINT16 handle) {
  // A descriptor that was not created keeps handle 0, so without this test handle 0 would match
  // the first instance that lacks one.
  if (handle == 0)
    return NULL;
  for (UINT8 i = 0; i < battery_cb.inst_id && i < BA_MAX_INT_NUM; i++) {
    tBA_INST *p_inst = &battery_cb.battery_inst[i];
    if (handle == p_inst->ba_level_hdl || handle == p_inst->clt_cfg_hdl ||
        handle == p_inst->rpt_ref_hdl || handle == p_inst->pres_fmt_hdl)
      return p_inst;
  }
  return NULL;
}

/* The first created instance of an application. */
static tBA_INST *battery_find_inst_by_app_id(UINT8 app_id) {
  for (UINT8 i = 0; i < battery_cb.inst_id && i < BA_MAX_INT_NUM; i++) {
    if (battery_cb.battery_inst[i].app_id == app_id)
      return &battery_cb.battery_inst[i];
  }
  return NULL;
}

// The engine routes requests by this test. It is an exact match against the stored handles, so the
// service declaration, for instance, is not accepted.
BOOLEAN battery_valid_handle_range(UINT16 handle) {
  return battery_find_inst_by_handle(handle) != NULL;
}

// TRUE means the application has been asked and Battery_Rsp carries the answer; on FALSE the
// engine itself answers with *p_status.
BOOLEAN battery_s_read_attr_value(UINT8 clcb_idx, UINT16 handle, tGATT_VALUE *, BOOLEAN,
                                  tGATT_STATUS *p_status) {
  tBA_INST *p_inst = battery_find_inst_by_handle(handle);
  if (p_inst == NULL) {
    *p_status = GATT_NOT_FOUND;
    return FALSE;
  }
  if (p_inst->p_cback == NULL) {
    *p_status = GATT_ERR_UNLIKELY;
    return FALSE;
  }
  UINT8 event;
  // The lookup matched one of four handles, so what is left after three comparisons is the report
  // reference.
  if (handle == p_inst->ba_level_hdl)
    event = BA_READ_LEVEL_REQ;
  else if (handle == p_inst->clt_cfg_hdl)
    event = BA_READ_CLT_CFG_REQ;
  else if (handle == p_inst->pres_fmt_hdl)
    event = BA_READ_PRE_FMT_REQ;
  else
    event = BA_READ_RPT_REF_REQ;
  // The note has to be complete before the callback runs, because a Battery_Rsp made inside it
  // searches by pending_evt. Writing it afterwards would bring back a request already answered.
  p_inst->pending_evt = event;
  p_inst->pending_handle = handle;
  p_inst->pending_clcb_idx = clcb_idx;
  /* The answer comes with Battery_Rsp, from inside this call or later. */
  (*p_inst->p_cback)(p_inst->app_id, event, NULL);
  return TRUE;
}

BOOLEAN battery_s_write_attr_value(UINT8 clcb_idx, tGATT_WRITE_REQ *p_value,
                                   tGATT_STATUS *p_status) {
  tBA_INST *p_inst = &battery_cb.battery_inst[0];
  if (battery_cb.inst_id == 0 || p_inst->clt_cfg_hdl == 0 ||
      p_value->handle != p_inst->clt_cfg_hdl) {
    *p_status = GATT_WRITE_NOT_PERMIT;
    return FALSE;
  }
  /* The engine does not take part in execute writes, so a queued write could never be
   * carried out: only whole writes are taken. */
  if (p_value->is_prep) {
    *p_status = GATT_REQ_NOT_SUPPORTED;
    return FALSE;
  }
  // The value is one 16-bit field. Checking the length first keeps STREAM_TO_UINT16 from reading
  // beyond a shorter write.
  if (p_value->len != 2 || p_value->offset != 0) {
    *p_status = GATT_INVALID_ATTR_LEN;
    return FALSE;
  }
  if (p_inst->p_cback == NULL) {
    *p_status = GATT_ERR_UNLIKELY;
    return FALSE;
  }
  tBA_WRITE_DATA data;
  memset(&data, 0, sizeof(data));
  const UINT8 *p = p_value->value;
  STREAM_TO_UINT16(data.clt_cfg, p);
  data.need_rsp = p_value->need_rsp;
  if (clcb_idx < SRVC_MAX_APPS)
    memcpy(data.remote_bda, srvc_eng_cb.clcb[clcb_idx].bda, BD_ADDR_LEN);
  p_inst->pending_evt = BA_WRITE_CLT_CFG_REQ;
  p_inst->pending_handle = p_value->handle;
  p_inst->pending_clcb_idx = clcb_idx;
  (*p_inst->p_cback)(p_inst->app_id, BA_WRITE_CLT_CFG_REQ, &data);
  return TRUE;
}

// Returns the service handle, or 0 on failure. A failure leaves inst_id unchanged, so the next
// call takes the same slot again.
UINT16 Battery_Instantiate(UINT8 app_id, tBA_REG_INFO *p_reg_info) {
  if (p_reg_info == NULL)
    return 0;
  if (battery_cb.inst_id >= BA_MAX_INT_NUM) {
    SRVC_TRACE_ERROR("MAX battery service has been reached");
    return 0;
  }
  UINT8 inst_num = battery_cb.inst_id;
  tBA_INST *p_inst = &battery_cb.battery_inst[inst_num];
  memset(p_inst, 0, sizeof(*p_inst));

  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_BATTERY;
  UINT16 srvc_hdl = GATTS_CreateService(srvc_eng_cb.gatt_if, &uuid, inst_num, BA_SERVICE_HANDLES,
                                        p_reg_info->is_pri);
  if (srvc_hdl == 0) {
    SRVC_TRACE_ERROR("Can not create service, Battery_Instantiate() failed!");
    return 0;
  }
  // uuid is reused below for the characteristic and its descriptors, while the delete calls on the
  // failure paths still need the service's own UUID with the same instance number.
  tBT_UUID svc_uuid = uuid;
  p_inst->app_id = app_id;
  p_inst->p_cback = p_reg_info->p_cback;

  tGATT_CHAR_PROP prop = GATT_CHAR_PROP_BIT_READ;
  if (p_reg_info->ba_level_descr & BA_LEVEL_NOTIFY)
    prop |= GATT_CHAR_PROP_BIT_NOTIFY;
  uuid.uu.uuid16 = GATT_UUID_BATTERY_LEVEL;
  p_inst->ba_level_hdl = GATTS_AddCharacteristic(srvc_hdl, &uuid, GATT_PERM_READ, prop);
  if (p_inst->ba_level_hdl == 0) {
    SRVC_TRACE_ERROR("Can not add Battery Level, Battery_Instantiate() failed!");
    GATTS_DeleteService(srvc_eng_cb.gatt_if, &svc_uuid, inst_num);
    memset(p_inst, 0, sizeof(*p_inst));
    return 0;
  }
  // Unlike the level characteristic, a descriptor that cannot be added is only logged and the
  // service still starts. Its handle stays 0, so no request matches it, and without clt_cfg_hdl
  // Battery_Notify refuses to send.
  if (p_reg_info->ba_level_descr & BA_LEVEL_NOTIFY) {
    uuid.uu.uuid16 = GATT_UUID_CHAR_CLIENT_CONFIG;
    p_inst->clt_cfg_hdl =
        GATTS_AddCharDescriptor(srvc_hdl, GATT_PERM_READ | GATT_PERM_WRITE, &uuid);
    if (p_inst->clt_cfg_hdl == 0)
      SRVC_TRACE_ERROR("Battery_Instantiate: no client configuration descriptor");
  }
  if (p_reg_info->ba_level_descr & BA_LEVEL_PRE_FMT) {
    uuid.uu.uuid16 = GATT_UUID_CHAR_PRESENT_FORMAT;
    p_inst->pres_fmt_hdl = GATTS_AddCharDescriptor(srvc_hdl, GATT_PERM_READ, &uuid);
    if (p_inst->pres_fmt_hdl == 0)
      SRVC_TRACE_ERROR("Battery_Instantiate: no presentation format descriptor");
  }
  if (p_reg_info->ba_level_descr & BA_LEVEL_RPT_REF) {
    uuid.uu.uuid16 = GATT_UUID_RPT_REF_DESCR;
    p_inst->rpt_ref_hdl = GATTS_AddCharDescriptor(srvc_hdl, GATT_PERM_READ, &uuid);
    if (p_inst->rpt_ref_hdl == 0)
      SRVC_TRACE_ERROR("Battery_Instantiate: no report reference descriptor");
  }
  if (GATTS_StartService(srvc_eng_cb.gatt_if, srvc_hdl, p_reg_info->transport) != GATT_SUCCESS) {
    SRVC_TRACE_ERROR("Battery_Instantiate: the service did not start");
    GATTS_DeleteService(srvc_eng_cb.gatt_if, &svc_uuid, inst_num);
    memset(p_inst, 0, sizeof(*p_inst));
    return 0;
  }
  // Counted only once the service has started: the lookups stop at inst_id, so a half-built
  // instance is never found.
  battery_cb.inst_id++;
  battery_cb.enabled = TRUE;
  return srvc_hdl;
}

void Battery_Rsp(UINT8 app_id, tGATT_STATUS st, UINT8 event, tBA_RSP_DATA *p_rsp) {
  /* The instance of this application whose request of that kind waits. */
  tBA_INST *p_inst = NULL;
  // An application may own several instances, so the id alone does not decide; the first one
  // waiting for this event is taken. An idle instance has pending_evt 0 and is passed over.
  for (UINT8 i = 0; i < battery_cb.inst_id && i < BA_MAX_INT_NUM; i++) {
    tBA_INST *p = &battery_cb.battery_inst[i];
    if (p->app_id == app_id && p->ba_level_hdl != 0 && p->pending_evt != 0 &&
        p->pending_evt == event) {
      p_inst = p;
      break;
    }
  }
  if (p_inst == NULL) {
    SRVC_TRACE_ERROR("Battery_Rsp: no request of event %d waits", event);
    return;
  }
  tGATTS_RSP rsp;
  memset(&rsp, 0, sizeof(rsp));
  rsp.attr_value.handle = p_inst->pending_handle;
  UINT8 *p = rsp.attr_value.value;
  // Without data the length stays 0, which suits an answer that carries only an error status.
  if (p_rsp != NULL) {
    switch (event) {
      case BA_READ_CLT_CFG_REQ:
        UINT16_TO_STREAM(p, p_rsp->clt_cfg);
        rsp.attr_value.len = 2;
        break;
      case BA_READ_PRE_FMT_REQ:
        /* Format, exponent, unit, name space, description. */
        UINT8_TO_STREAM(p, p_rsp->pres_fmt.format);
        INT8_TO_STREAM(p, p_rsp->pres_fmt.exp);
        UINT16_TO_STREAM(p, p_rsp->pres_fmt.unit);
        UINT8_TO_STREAM(p, p_rsp->pres_fmt.name_spc);
        UINT16_TO_STREAM(p, p_rsp->pres_fmt.descr);
        rsp.attr_value.len = BA_PRES_FMT_SIZE;
        break;
      case BA_READ_RPT_REF_REQ:
        UINT8_TO_STREAM(p, p_rsp->rpt_ref.rpt_id);
        UINT8_TO_STREAM(p, p_rsp->rpt_ref.rpt_type);
        rsp.attr_value.len = 2;
        break;
      case BA_READ_LEVEL_REQ:
        UINT8_TO_STREAM(p, p_rsp->ba_level);
        rsp.attr_value.len = 1;
        break;
      default:
        break;
    }
  }
  // The index is saved and the note cleared before sending, so the same request cannot be answered
  // twice.
  UINT8 clcb_idx = p_inst->pending_clcb_idx;
  p_inst->pending_evt = 0;
  p_inst->pending_handle = 0;
  p_inst->pending_clcb_idx = 0;
  srvc_sr_rsp(clcb_idx, st, &rsp);
}

void Battery_Notify(UINT8 app_id, BD_ADDR remote_bda, UINT8 battery_level) {
  tBA_INST *p_inst = battery_find_inst_by_app_id(app_id);
  // clt_cfg_hdl is set only for an instance created with BA_LEVEL_NOTIFY. Whether this peer has
  // switched notifications on is not checked here; the application learns that from
  // BA_WRITE_CLT_CFG_REQ.
  if (p_inst == NULL || p_inst->ba_level_hdl == 0 || p_inst->clt_cfg_hdl == 0) {
    SRVC_TRACE_ERROR("Battery_Notify: the level cannot be notified");
    return;
  }
  srvc_sr_notify(remote_bda, p_inst->ba_level_hdl, 1, &battery_level);
}

BOOLEAN Battery_ReadBatteryLevel(BD_ADDR) {
  return TRUE;
}

BOOLEAN battery_gatt_c_read_ba_req(UINT16) {
  return TRUE;
}

void battery_c_cmpl_cback(tSRVC_CLCB *, tGATTC_OPTYPE, tGATT_STATUS, tGATT_CL_COMPLETE *) {}
