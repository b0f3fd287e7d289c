/* The model clients' host commands and events: each command translator turns a host command
 * with a model command header into a library send; each event translator turns the library's
 * statuses and request ends into host events. A command shorter than the parameters of its
 * opcode, or whose context cannot be made, is taken and sends nothing. */
#include <string.h>

#include "mesh/app/mesh_app_hci.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/mesh_node.h"
#include "mesh/models/mesh_model_clients.h"
#include "mesh/provision_client/mesh_provision_client.h"

#define SIG MESH_COMPANY_ID_BT_SIG

/* ---- commands ---- */

static UINT16 g16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

static UINT32 g32(const UINT8 *p) {
  return (UINT32)g16(p) | ((UINT32)g16(p + 2) << 16);
}

/* The context of a command for the client's model and the parameters behind the header; null
 * (with the context released) when none can be made or fewer than `need` parameter bytes
 * follow. */
static tavra_bt_mesh_event_t *mct_begin(UINT16 opcode, UINT16 model_id, UINT32 need,
                                        UINT8 *p_data, UINT32 length, const UINT8 **pp,
                                        UINT32 *p_len) {
  UINT8 *p = p_data;
  UINT32 len = length;
  tavra_bt_mesh_event_t *e =
      tavra_bt_mesh_create_event_from_tavra_hci(opcode, SIG, model_id, &p, &len);
  if (e == NULL)
    return NULL;
  if (len < need) {
    tavra_bt_mesh_release_event(e);
    return NULL;
  }
  *pp = p;
  *p_len = len;
  return e;
}

tavra_bool_t mesh_onoff_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  if (opcode != 0x1613 && opcode != 0x1614)
    return FALSE;
  const UINT8 *p;
  UINT32 len;
  tavra_bt_mesh_event_t *e =
      mct_begin(opcode, 0x1001, opcode == 0x1614 ? 7 : 0, p_data, length, &p, &len);
  if (e == NULL)
    return TRUE;
  if (opcode == 0x1613) {
    tavra_bt_mesh_model_onoff_client_send_get(e);
  } else {
    tavra_bt_mesh_onoff_set_data_t d = {p[0], g32(p + 1), g16(p + 5)};
    tavra_bt_mesh_model_onoff_client_send_set(e, &d);
  }
  return TRUE;
}

tavra_bool_t mesh_level_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  static const UINT8 kNeed[] = {0, 8, 11, 8};
  if (opcode < 0x1615 || opcode > 0x1618)
    return FALSE;
  const UINT8 *p;
  UINT32 len;
  tavra_bt_mesh_event_t *e =
      mct_begin(opcode, 0x1003, kNeed[opcode - 0x1615], p_data, length, &p, &len);
  if (e == NULL)
    return TRUE;
  switch (opcode) {
    case 0x1615: tavra_bt_mesh_model_level_client_send_get(e); break;
    case 0x1616: {
      tavra_bt_mesh_level_set_level_t d = {(INT16)g16(p), g32(p + 2), g16(p + 6)};
      tavra_bt_mesh_model_level_client_send_set(e, &d);
      break;
    }
    case 0x1617: {
      tavra_bt_mesh_level_set_delta_t d = {(INT32)g32(p), g32(p + 5), g16(p + 9), p[4]};
      tavra_bt_mesh_model_level_client_send_delta_set(e, &d);
      break;
    }
    default: {
      tavra_bt_mesh_level_set_move_t d = {(INT16)g16(p), g32(p + 2), g16(p + 6), 0};
      tavra_bt_mesh_model_level_client_send_move_set(e, &d);
      break;
    }
  }
  return TRUE;
}

tavra_bool_t mesh_default_transition_time_proc_rx_cmd(UINT16 opcode, UINT8 *p_data,
                                                      UINT32 length) {
  if (opcode != 0x1619 && opcode != 0x161A)
    return FALSE;
  const UINT8 *p;
  UINT32 len;
  tavra_bt_mesh_event_t *e =
      mct_begin(opcode, 0x1005, opcode == 0x161A ? 4 : 0, p_data, length, &p, &len);
  if (e == NULL)
    return TRUE;
  if (opcode == 0x1619) {
    tavra_bt_mesh_model_default_transition_time_client_send_get(e);
  } else {
    tavra_bt_mesh_default_transition_time_data_t d = {g32(p)};
    tavra_bt_mesh_model_default_transition_time_client_send_set(e, &d);
  }
  return TRUE;
}

tavra_bool_t mesh_light_lightness_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  static const UINT8 kNeed[] = {0, 8, 0, 8, 0, 0, 2, 0, 4};
  if (opcode < 0x162D || opcode > 0x1635)
    return FALSE;
  const UINT8 *p;
  UINT32 len;
  tavra_bt_mesh_event_t *e =
      mct_begin(opcode, 0x1302, kNeed[opcode - 0x162D], p_data, length, &p, &len);
  if (e == NULL)
    return TRUE;
  switch (opcode) {
    case 0x162D: tavra_bt_mesh_model_light_lightness_client_send_get(e); break;
    case 0x162E: {
      tavra_bt_mesh_light_lightness_actual_set_t d = {g16(p), g32(p + 2), g16(p + 6)};
      tavra_bt_mesh_model_light_lightness_client_send_set(e, &d);
      break;
    }
    case 0x162F: tavra_bt_mesh_model_light_lightness_client_send_linear_get(e); break;
    case 0x1630: {
      tavra_bt_mesh_light_lightness_linear_set_t d = {g16(p), g32(p + 2), g16(p + 6)};
      tavra_bt_mesh_model_light_lightness_client_send_linear_set(e, &d);
      break;
    }
    case 0x1631: tavra_bt_mesh_model_light_lightness_client_send_last_get(e); break;
    case 0x1632: tavra_bt_mesh_model_light_lightness_client_send_default_get(e); break;
    case 0x1633: {
      tavra_bt_mesh_light_lightness_default_data_t d = {g16(p)};
      tavra_bt_mesh_model_light_lightness_client_send_default_set(e, &d);
      break;
    }
    case 0x1634: tavra_bt_mesh_model_light_lightness_client_send_range_get(e); break;
    default: {
      tavra_bt_mesh_light_lightness_range_set_data_t d = {g16(p), g16(p + 2)};
      tavra_bt_mesh_model_light_lightness_client_send_range_set(e, &d);
      break;
    }
  }
  return TRUE;
}

tavra_bool_t mesh_light_ctl_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  static const UINT8 kNeed[] = {0, 12, 0, 10, 0, 4, 0, 6};
  if (opcode < 0x1636 || opcode > 0x163D)
    return FALSE;
  const UINT8 *p;
  UINT32 len;
  tavra_bt_mesh_event_t *e =
      mct_begin(opcode, 0x1305, kNeed[opcode - 0x1636], p_data, length, &p, &len);
  if (e == NULL)
    return TRUE;
  switch (opcode) {
    case 0x1636: tavra_bt_mesh_model_light_ctl_client_send_get(e); break;
    case 0x1637: {
      tavra_bt_mesh_light_ctl_set_t d = {{g16(p), g16(p + 2), g16(p + 4)}, g32(p + 6), g16(p + 10)};
      tavra_bt_mesh_model_light_ctl_client_send_set(e, &d);
      break;
    }
    case 0x1638: tavra_bt_mesh_model_light_ctl_client_send_temperature_get(e); break;
    case 0x1639: {
      tavra_bt_mesh_light_ctl_temperature_set_t d = {g16(p), g16(p + 2), g32(p + 4), g16(p + 8)};
      tavra_bt_mesh_model_light_ctl_client_send_temperature_set(e, &d);
      break;
    }
    case 0x163A: tavra_bt_mesh_model_light_ctl_client_send_temperature_range_get(e); break;
    case 0x163B: {
      tavra_bt_mesh_light_ctl_temperature_range_data_t d = {g16(p), g16(p + 2)};
      tavra_bt_mesh_model_light_ctl_client_send_temperature_range_set(e, &d);
      break;
    }
    case 0x163C: tavra_bt_mesh_model_light_ctl_client_send_default_get(e); break;
    default: {
      tavra_bt_mesh_light_ctl_default_data_t d = {g16(p), g16(p + 2), g16(p + 4)};
      tavra_bt_mesh_model_light_ctl_client_send_default_set(e, &d);
      break;
    }
  }
  return TRUE;
}

tavra_bool_t mesh_light_hsl_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  static const UINT8 kNeed[] = {0, 12, 0, 0, 8, 0, 6, 0, 8, 0, 8};
  if (opcode < 0x163E || opcode > 0x1648)
    return FALSE;
  const UINT8 *p;
  UINT32 len;
  tavra_bt_mesh_event_t *e =
      mct_begin(opcode, 0x1309, kNeed[opcode - 0x163E], p_data, length, &p, &len);
  if (e == NULL)
    return TRUE;
  switch (opcode) {
    case 0x163E: tavra_bt_mesh_model_light_hsl_client_send_get(e); break;
    case 0x163F: {
      tavra_bt_mesh_light_hsl_set_t d = {{g16(p), g16(p + 2), g16(p + 4)}, g32(p + 6), g16(p + 10)};
      tavra_bt_mesh_model_light_hsl_client_send_set(e, &d);
      break;
    }
    case 0x1640: tavra_bt_mesh_model_light_hsl_client_send_target_get(e); break;
    case 0x1641: tavra_bt_mesh_model_light_hsl_client_send_range_get(e); break;
    case 0x1642: {
      tavra_bt_mesh_light_hsl_range_set_data_t d = {g16(p), g16(p + 2), g16(p + 4), g16(p + 6)};
      tavra_bt_mesh_model_light_hsl_client_send_range_set(e, &d);
      break;
    }
    case 0x1643: tavra_bt_mesh_model_light_hsl_client_send_default_get(e); break;
    case 0x1644: {
      tavra_bt_mesh_light_hsl_default_data_t d = {g16(p), g16(p + 2), g16(p + 4)};
      tavra_bt_mesh_model_light_hsl_client_send_default_set(e, &d);
      break;
    }
    case 0x1645: tavra_bt_mesh_model_light_hsl_client_send_hue_get(e); break;
    case 0x1646: {
      tavra_bt_mesh_light_hsl_hue_set_t d = {g16(p), g32(p + 2), g16(p + 6)};
      tavra_bt_mesh_model_light_hsl_client_send_hue_set(e, &d);
      break;
    }
    case 0x1647: tavra_bt_mesh_model_light_hsl_client_send_saturation_get(e); break;
    default: {
      tavra_bt_mesh_light_hsl_saturation_set_t d = {g16(p), g32(p + 2), g16(p + 6)};
      tavra_bt_mesh_model_light_hsl_client_send_saturation_set(e, &d);
      break;
    }
  }
  return TRUE;
}

tavra_bool_t mesh_sensor_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  static const UINT8 kNeed[] = {2, 2, 26, 2, 4, 2, 3, 3, 5};
  if (opcode < 0x1660 || opcode > 0x1668)
    return FALSE;
  const UINT8 *p;
  UINT32 len;
  tavra_bt_mesh_event_t *e =
      mct_begin(opcode, 0x1102, kNeed[opcode - 0x1660], p_data, length, &p, &len);
  if (e == NULL)
    return TRUE;
  /* Value lengths above the records' 12 bytes, or values not all present, send nothing. */
  const UINT8 n = len >= 3 ? p[2] : 0;
  const BOOLEAN fits = n <= MESH_SENSOR_RAW_VALUE_MAX;
  switch (opcode) {
    case 0x1660: {
      tavra_bt_mesh_sensor_descriptor_get_t d = {g16(p)};
      tavra_bt_mesh_model_sensor_client_descriptor_send_get(e, &d);
      break;
    }
    case 0x1661: {
      tavra_bt_mesh_sensor_get_t d = {g16(p)};
      tavra_bt_mesh_model_sensor_client_sensor_cadence_send_get(e, &d);
      break;
    }
    case 0x1662: {
      tavra_bt_mesh_sensor_cadence_set_data_t d;
      memset(&d, 0, sizeof(d));
      d.property_id = g16(p);
      d.prop_value_len = p[2];
      d.cadence_data.fast_cadence_period_divisor = g16(p + 3);
      d.cadence_data.trigger_type = p[5];
      d.cadence_data.trigger_delta_down = g32(p + 6);
      d.cadence_data.trigger_delta_up = g32(p + 10);
      d.cadence_data.min_interval = g32(p + 14);
      d.cadence_data.fast_cadence_low = g32(p + 18);
      d.cadence_data.fast_cadence_high = g32(p + 22);
      tavra_bt_mesh_model_sensor_client_sensor_cadence_send_set(e, &d);
      break;
    }
    case 0x1663: {
      tavra_bt_mesh_sensor_get_t d = {g16(p)};
      tavra_bt_mesh_model_sensor_client_sensor_settings_send_get(e, &d);
      break;
    }
    case 0x1664: {
      tavra_bt_mesh_sensor_setting_get_data_t d = {g16(p), g16(p + 2)};
      tavra_bt_mesh_model_sensor_client_sensor_setting_send_get(e, &d);
      break;
    }
    case 0x1665: {
      tavra_bt_mesh_sensor_get_t d = {g16(p)};
      tavra_bt_mesh_model_sensor_client_sensor_send_get(e, &d);
      break;
    }
    case 0x1666: {
      if (!fits || len < 3u + n) {
        tavra_bt_mesh_release_event(e);
        break;
      }
      tavra_bt_mesh_sensor_column_get_data_t d;
      memset(&d, 0, sizeof(d));
      d.property_id = g16(p);
      d.prop_value_len = n;
      memcpy(d.raw_valuex, p + 3, n);
      tavra_bt_mesh_model_sensor_client_sensor_column_send_get(e, &d);
      break;
    }
    case 0x1667: {
      tavra_bt_mesh_sensor_series_get_data_t d;
      memset(&d, 0, sizeof(d));
      d.property_id = g16(p);
      if (len == 6) {
        /* The property alone: the whole series. */
        d.end_index = 0xFF;
      } else {
        if (!fits || len < 3u + 2u * n) {
          tavra_bt_mesh_release_event(e);
          break;
        }
        d.prop_value_len = n;
        memcpy(d.raw_valuex1, p + 3, n);
        memcpy(d.raw_valuex2, p + 3 + n, n);
      }
      tavra_bt_mesh_model_sensor_client_sensor_series_send_get(e, &d);
      break;
    }
    default: {
      const UINT8 m = p[4];
      if (m > MESH_SENSOR_RAW_VALUE_MAX || len < 5u + m) {
        tavra_bt_mesh_release_event(e);
        break;
      }
      tavra_bt_mesh_sensor_setting_set_data_t d;
      memset(&d, 0, sizeof(d));
      d.property_id = g16(p);
      d.setting_property_id = g16(p + 2);
      d.prop_value_len = m;
      memcpy(d.setting_raw_val, p + 5, m);
      tavra_bt_mesh_model_sensor_client_sensor_setting_send_set(e, &d);
      break;
    }
  }
  return TRUE;
}

tavra_bool_t mesh_scene_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  static const UINT8 kNeed[] = {2, 8, 0, 0, 2};
  if (opcode < 0x1670 || opcode > 0x1674)
    return FALSE;
  const UINT8 *p;
  UINT32 len;
  tavra_bt_mesh_event_t *e =
      mct_begin(opcode, 0x1205, kNeed[opcode - 0x1670], p_data, length, &p, &len);
  if (e == NULL)
    return TRUE;
  switch (opcode) {
    case 0x1670:
    case 0x1674: {
      tavra_bt_mesh_scene_request_t d = {
          (UINT8)(opcode == 0x1670 ? MESH_SCENE_REQUEST_STORE : MESH_SCENE_REQUEST_DELETE), g16(p)};
      tavra_bt_mesh_model_scene_client_send_request(e, &d);
      break;
    }
    case 0x1671: {
      tavra_bt_mesh_scene_recall_t d = {g16(p), g32(p + 2), g16(p + 6)};
      tavra_bt_mesh_model_scene_client_send_recall(e, &d);
      break;
    }
    case 0x1672: {
      tavra_bt_mesh_scene_request_t d = {MESH_SCENE_REQUEST_GET, 0};
      tavra_bt_mesh_model_scene_client_send_request(e, &d);
      break;
    }
    default: tavra_bt_mesh_model_scene_client_send_register_get(e); break;
  }
  return TRUE;
}

/* A vendor message: company, model, 6-bit opcode, parameters; sent as it is, without waiting
 * for an answer. */
tavra_bool_t mesh_vendor_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  if (opcode != 0x16FF)
    return FALSE;
  const UINT8 *p;
  UINT32 len;
  tavra_bt_mesh_event_t *e = mct_begin(opcode, 0x1001, 5, p_data, length, &p, &len);
  if (e == NULL)
    return TRUE;
  e->company_id = g16(p);
  e->model_id = g16(p + 2);
  e->opcode = p[4];
  const UINT32 n = len - 5;
  tavra_bt_mesh_core_send(e, n != 0 ? p + 5 : NULL, (UINT16)n, NULL);
  return TRUE;
}

/* ---- events ---- */

/* The largest status parameters built here (a scene register of 100 scenes). */
#define MCT_EVENT_PARAMS_MAX 256

static UINT8 *p16(UINT8 *p, UINT16 v) {
  *p++ = (UINT8)v;
  *p++ = (UINT8)(v >> 8);
  return p;
}

static UINT8 *p32(UINT8 *p, UINT32 v) {
  return p16(p16(p, (UINT16)v), (UINT16)(v >> 16));
}

static void mct_send(UINT16 hci_opcode, tavra_bt_mesh_hci_event_t *p_hci, const UINT8 *params,
                     UINT16 n) {
  if (p_hci == NULL)
    return;
  memcpy(p_hci->data, params, n);
  mesh_transport_send_data(hci_opcode, (UINT8 *)p_hci, (UINT16)(MESH_HCI_EVENT_HDR_LEN + n));
}

/* A status with the header of its context; the context is released. */
static void mct_status(UINT16 hci_opcode, tavra_bt_mesh_event_t *p_event, const UINT8 *params,
                       const UINT8 *end) {
  if (p_event != NULL)
    mct_send(hci_opcode, tavra_bt_mesh_create_hci_event(p_event), params,
             (UINT16)(end - params));
  tavra_bt_mesh_release_event(p_event);
}

/* Event 255: the request's transmit-complete event. TRUE when the event was that. */
static BOOLEAN mct_tx_complete(UINT16 event, tavra_bt_mesh_event_t *p_event) {
  if (event != MESH_MODEL_CLIENT_EVT_TX_COMPLETE)
    return FALSE;
  if (p_event != NULL)
    tavra_bt_mesh_send_hci_tx_complete(tavra_bt_mesh_create_hci_event(p_event), p_event);
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}

static UINT8 *put_ptr(UINT8 *p, UINT16 present, UINT16 target, UINT32 remaining) {
  return p32(p16(p16(p, present), target), remaining);
}

void mesh_onoff_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                       void *p_data) {
  if (mct_tx_complete(event, p_event))
    return;
  if (event != MESH_ONOFF_CLIENT_STATUS || p_data == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const tavra_bt_mesh_onoff_status_data_t *d = (const tavra_bt_mesh_onoff_status_data_t *)p_data;
  UINT8 b[6];
  UINT8 *p = b;
  *p++ = d->present_onoff;
  *p++ = d->target_onoff;
  p = p32(p, d->remaining_time);
  mct_status(0x1609, p_event, b, p);
}

void mesh_level_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                       void *p_data) {
  if (mct_tx_complete(event, p_event))
    return;
  if (event != MESH_LEVEL_CLIENT_STATUS || p_data == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const tavra_bt_mesh_level_status_data_t *d = (const tavra_bt_mesh_level_status_data_t *)p_data;
  UINT8 b[8];
  mct_status(0x160D, p_event, b,
             put_ptr(b, (UINT16)d->present_level, (UINT16)d->target_level, d->remaining_time));
}

void mesh_default_transition_time_client_message_handler(UINT16 event,
                                                         tavra_bt_mesh_event_t *p_event,
                                                         void *p_data) {
  if (mct_tx_complete(event, p_event))
    return;
  if (event != MESH_DEFAULT_TRANSITION_TIME_CLIENT_STATUS || p_data == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  UINT8 b[4];
  mct_status(0x161B, p_event, b,
             p32(b, ((const tavra_bt_mesh_default_transition_time_data_t *)p_data)->time));
}

void mesh_light_lightness_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                                 void *p_data) {
  if (mct_tx_complete(event, p_event))
    return;
  UINT8 b[8];
  UINT8 *p = b;
  UINT16 op = 0;
  if (p_data != NULL) {
    switch (event) {
      case MESH_LIGHT_LIGHTNESS_CLIENT_STATUS:
      case MESH_LIGHT_LIGHTNESS_CLIENT_LINEAR_STATUS: {
        const tavra_bt_mesh_light_lightness_status_data_t *d =
            (const tavra_bt_mesh_light_lightness_status_data_t *)p_data;
        p = put_ptr(p, d->present, d->target, d->remaining_time);
        op = event == MESH_LIGHT_LIGHTNESS_CLIENT_STATUS ? 0x1639 : 0x163A;
        break;
      }
      case MESH_LIGHT_LIGHTNESS_CLIENT_LAST_STATUS:
        p = p16(p, ((const tavra_bt_mesh_light_lightness_last_data_t *)p_data)->last_level);
        op = 0x163B;
        break;
      case MESH_LIGHT_LIGHTNESS_CLIENT_DEFAULT_STATUS:
        p = p16(p, ((const tavra_bt_mesh_light_lightness_default_data_t *)p_data)->default_level);
        op = 0x163C;
        break;
      case MESH_LIGHT_LIGHTNESS_CLIENT_RANGE_STATUS: {
        const tavra_bt_mesh_light_lightness_range_status_data_t *d =
            (const tavra_bt_mesh_light_lightness_range_status_data_t *)p_data;
        *p++ = d->status;
        p = p16(p16(p, d->min_level), d->max_level);
        op = 0x163D;
        break;
      }
      default: break;
    }
  }
  if (op == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  mct_status(op, p_event, b, p);
}

void mesh_light_ctl_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                           void *p_data) {
  if (mct_tx_complete(event, p_event))
    return;
  UINT8 b[12];
  UINT8 *p = b;
  UINT16 op = 0;
  if (p_data != NULL) {
    switch (event) {
      case MESH_LIGHT_CTL_CLIENT_STATUS: {
        const tavra_bt_mesh_light_ctl_status_data_t *d =
            (const tavra_bt_mesh_light_ctl_status_data_t *)p_data;
        p = p16(p16(p16(p16(p, d->present.lightness), d->present.temperature),
                    d->target.lightness),
                d->target.temperature);
        p = p32(p, d->remaining_time);
        op = 0x1640;
        break;
      }
      case MESH_LIGHT_CTL_CLIENT_TEMPERATURE_STATUS: {
        const tavra_bt_mesh_light_ctl_status_data_t *d =
            (const tavra_bt_mesh_light_ctl_status_data_t *)p_data;
        p = p16(p16(p16(p16(p, d->present.temperature), d->present.delta_uv),
                    d->target.temperature),
                d->target.delta_uv);
        p = p32(p, d->remaining_time);
        op = 0x1641;
        break;
      }
      case MESH_LIGHT_CTL_CLIENT_DEFAULT_STATUS: {
        const tavra_bt_mesh_light_ctl_default_data_t *d =
            (const tavra_bt_mesh_light_ctl_default_data_t *)p_data;
        p = p16(p16(p16(p, d->lightness), d->temperature), d->delta_uv);
        op = 0x1643;
        break;
      }
      case MESH_LIGHT_CTL_CLIENT_TEMPERATURE_RANGE_STATUS: {
        const tavra_bt_mesh_light_ctl_temperature_range_status_data_t *d =
            (const tavra_bt_mesh_light_ctl_temperature_range_status_data_t *)p_data;
        *p++ = d->status;
        p = p16(p16(p, d->min_level), d->max_level);
        op = 0x1642;
        break;
      }
      default: break;
    }
  }
  if (op == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  mct_status(op, p_event, b, p);
}

void mesh_light_hsl_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                           void *p_data) {
  if (mct_tx_complete(event, p_event))
    return;
  UINT8 b[10];
  UINT8 *p = b;
  UINT16 op = 0;
  if (p_data != NULL) {
    switch (event) {
      case MESH_LIGHT_HSL_CLIENT_STATUS:
      case MESH_LIGHT_HSL_CLIENT_TARGET_STATUS: {
        const tavra_bt_mesh_light_hsl_status_data_t *d =
            (const tavra_bt_mesh_light_hsl_status_data_t *)p_data;
        p = p32(p16(p16(p16(p, d->lightness), d->hue), d->saturation), d->remaining_time);
        op = event == MESH_LIGHT_HSL_CLIENT_STATUS ? 0x1651 : 0x1652;
        break;
      }
      case MESH_LIGHT_HSL_CLIENT_DEFAULT_STATUS: {
        const tavra_bt_mesh_light_hsl_default_data_t *d =
            (const tavra_bt_mesh_light_hsl_default_data_t *)p_data;
        p = p16(p16(p16(p, d->lightness), d->hue), d->saturation);
        op = 0x1656;
        break;
      }
      case MESH_LIGHT_HSL_CLIENT_RANGE_STATUS: {
        const tavra_bt_mesh_light_hsl_range_status_data_t *d =
            (const tavra_bt_mesh_light_hsl_range_status_data_t *)p_data;
        *p++ = d->status;
        p = p16(p16(p16(p16(p, d->hue_min), d->hue_max), d->saturation_min), d->saturation_max);
        op = 0x1654;
        break;
      }
      case MESH_LIGHT_HSL_CLIENT_HUE_STATUS: {
        const tavra_bt_mesh_light_hsl_hue_status_data_t *d =
            (const tavra_bt_mesh_light_hsl_hue_status_data_t *)p_data;
        p = put_ptr(p, d->present_hue, d->target_hue, d->remaining_time);
        op = 0x1658;
        break;
      }
      case MESH_LIGHT_HSL_CLIENT_SATURATION_STATUS: {
        const tavra_bt_mesh_light_hsl_saturation_status_data_t *d =
            (const tavra_bt_mesh_light_hsl_saturation_status_data_t *)p_data;
        p = put_ptr(p, d->present_saturation, d->target_saturation, d->remaining_time);
        op = 0x165A;
        break;
      }
      default: break;
    }
  }
  if (op == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  mct_status(op, p_event, b, p);
}

void mesh_scene_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                       void *p_data) {
  if (mct_tx_complete(event, p_event))
    return;
  UINT8 b[MCT_EVENT_PARAMS_MAX];
  UINT8 *p = b;
  UINT16 op = 0;
  if (p_data != NULL && event == MESH_SCENE_CLIENT_STATUS) {
    const tavra_bt_mesh_scene_status_data_t *d = (const tavra_bt_mesh_scene_status_data_t *)p_data;
    *p++ = d->status_code;
    p = p32(p16(p16(p, d->current_scene), d->target_scene), d->remaining_time);
    op = 0x1690;
  } else if (p_data != NULL && event == MESH_SCENE_CLIENT_REGISTER_STATUS) {
    const tavra_bt_mesh_scene_register_status_data_t *d =
        (const tavra_bt_mesh_scene_register_status_data_t *)p_data;
    *p++ = d->status_code;
    p = p16(p, d->current_scene);
    for (UINT8 i = 0; i < d->scene_num && i < MESH_SCENE_REGISTER_MAX; i++)
      p = p16(p, (UINT16)d->scene[i]);
    op = 0x1691;
  }
  if (op == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  mct_status(op, p_event, b, p);
}

static UINT8 *put_column(UINT8 *p, const tavra_bt_mesh_sensor_column_data_t *c, UINT8 n) {
  memcpy(p, c->raw_valuex, n);
  memcpy(p + n, c->column_width, n);
  memcpy(p + 2 * n, c->raw_valuey, n);
  return p + 3 * n;
}

/* Sensor events carry the element and the node that answered in their header; the other
 * header fields are 0. For event 255 the record is the request's context, which the sensor
 * client releases. */
void mesh_sensor_client_message_handler(UINT8 element_idx, UINT16 addr, UINT16 event,
                                        void *p_data) {
  if (p_data == NULL)
    return;
  if (event == MESH_MODEL_CLIENT_EVT_TX_COMPLETE) {
    tavra_bt_mesh_event_t *req = (tavra_bt_mesh_event_t *)p_data;
    tavra_bt_mesh_send_hci_tx_complete(tavra_bt_mesh_create_hci_event(req), req);
    return;
  }
  UINT8 b[MCT_EVENT_PARAMS_MAX];
  UINT8 *p = b;
  UINT16 op;
  switch (event) {
    case MESH_SENSOR_CLIENT_DESCRIPTOR_STATUS: {
      const tavra_bt_mesh_sensor_descriptor_status_data_t *d =
          (const tavra_bt_mesh_sensor_descriptor_status_data_t *)p_data;
      for (UINT8 i = 0; i < d->num_descriptors && i < MESH_SENSOR_LIST_MAX; i++) {
        const tavra_bt_mesh_sensor_descriptor_data_t *x = &d->descriptor_list[i];
        p = p16(p16(p16(p, x->property_id), x->positive_tolerance), x->negative_tolerance);
        *p++ = x->sampling_function;
        *p++ = x->measurement_period;
        *p++ = x->update_interval;
      }
      op = 0x1680;
      break;
    }
    case MESH_SENSOR_CLIENT_STATUS: {
      const tavra_bt_mesh_sensor_status_data_t *d =
          (const tavra_bt_mesh_sensor_status_data_t *)p_data;
      const UINT8 n = d->prop_value_len <= MESH_SENSOR_RAW_VALUE_MAX ? d->prop_value_len
                                                                      : MESH_SENSOR_RAW_VALUE_MAX;
      p = p16(p, d->property_id);
      *p++ = n;
      memcpy(p, d->raw_value, n);
      p += n;
      op = 0x1681;
      break;
    }
    case MESH_SENSOR_CLIENT_COLUMN_STATUS: {
      const tavra_bt_mesh_sensor_column_status_data_t *d =
          (const tavra_bt_mesh_sensor_column_status_data_t *)p_data;
      const UINT8 n = d->prop_value_len <= MESH_SENSOR_RAW_VALUE_MAX ? d->prop_value_len
                                                                      : MESH_SENSOR_RAW_VALUE_MAX;
      p = p16(p, d->property_id);
      *p++ = n;
      if (d->is_column_present)
        p = put_column(p, &d->column_data, n);
      op = 0x1682;
      break;
    }
    case MESH_SENSOR_CLIENT_SERIES_STATUS: {
      const tavra_bt_mesh_sensor_series_status_data_t *d =
          (const tavra_bt_mesh_sensor_series_status_data_t *)p_data;
      const UINT8 n = d->prop_value_len <= MESH_SENSOR_RAW_VALUE_MAX ? d->prop_value_len
                                                                      : MESH_SENSOR_RAW_VALUE_MAX;
      const UINT8 cols = d->no_of_columns < MESH_SENSOR_LIST_MAX ? d->no_of_columns
                                                                  : MESH_SENSOR_LIST_MAX;
      p = p16(p, d->property_id);
      *p++ = n;
      *p++ = cols;
      for (UINT8 c = 0; c < cols; c++)
        p = put_column(p, &d->column_list[c], n);
      op = 0x1683;
      break;
    }
    case MESH_SENSOR_CLIENT_CADENCE_STATUS: {
      const tavra_bt_mesh_sensor_cadence_status_data_t *d =
          (const tavra_bt_mesh_sensor_cadence_status_data_t *)p_data;
      p = p16(p, d->property_id);
      if (d->is_data_present) {
        const tavra_bt_mesh_sensor_cadence_t *c = &d->cadence_data;
        p = p16(p, c->fast_cadence_period_divisor);
        *p++ = c->trigger_type ? 1 : 0;
        p = p32(p32(p32(p32(p32(p, c->trigger_delta_down), c->trigger_delta_up), c->min_interval),
                    c->fast_cadence_low),
                c->fast_cadence_high);
      }
      op = 0x1684;
      break;
    }
    case MESH_SENSOR_CLIENT_SETTING_STATUS: {
      const tavra_bt_mesh_sensor_setting_status_data_t *d =
          (const tavra_bt_mesh_sensor_setting_status_data_t *)p_data;
      const UINT8 n = d->setting.value_len <= MESH_SENSOR_RAW_VALUE_MAX ? d->setting.value_len
                                                                         : MESH_SENSOR_RAW_VALUE_MAX;
      p = p16(p16(p, d->property_id), d->setting.setting_property_id);
      *p++ = d->setting.access;
      *p++ = n;
      memcpy(p, d->setting.val, n);
      p += n;
      op = 0x1685;
      break;
    }
    case MESH_SENSOR_CLIENT_SETTINGS_STATUS: {
      const tavra_bt_mesh_sensor_settings_status_data_t *d =
          (const tavra_bt_mesh_sensor_settings_status_data_t *)p_data;
      p = p16(p, d->property_id);
      for (UINT8 i = 0; i < d->num_setting_property_id && i < MESH_SENSOR_LIST_MAX; i++)
        p = p16(p, d->setting_property_id_list[i]);
      op = 0x1686;
      break;
    }
    default: return;
  }
  tavra_bt_mesh_hci_event_t *p_hci = tavra_bt_mesh_alloc_hci_event(element_idx);
  if (p_hci == NULL)
    return;
  p_hci->src = addr;
  mct_send(op, p_hci, b, (UINT16)(p - b));
}

/* A received vendor message goes to the host unless the node sent it itself. */
void mesh_vendor_client_process_data(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                     UINT16 data_len) {
  if (p_event == NULL)
    return;
  if (p_event->src == node_nv_data.state.node_id) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  tavra_bt_mesh_hci_event_t *p_hci = tavra_bt_mesh_create_hci_event(p_event);
  if (p_hci != NULL) {
    const UINT16 room = MESH_HCI_EVENT_PARAMS_MAX - MESH_HCI_EVENT_HDR_LEN;
    const UINT16 n = p_data == NULL ? 0 : (data_len < room ? data_len : room);
    if (n != 0)
      memcpy(p_hci->data, p_data, n);
    mesh_transport_send_data(0x16FF, (UINT8 *)p_hci, (UINT16)(MESH_HCI_EVENT_HDR_LEN + n));
  }
  tavra_bt_mesh_release_event(p_event);
}
