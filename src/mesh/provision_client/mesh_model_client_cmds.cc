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

// Translates between the host's byte commands and the model clients' typed calls by means of
// tables. A command goes through mct_run, which finds the row of its opcode, has mct_begin make
// the context and check the length, and hands both to the row's send. In the other direction a
// client callback looks up the library event, lets the row's writer fill a local buffer and sends
// that as a host event. Contexts have one owner at a time: a send takes its context, while the
// event paths release theirs, except for sensor requests. Multi-byte fields are little-endian in
// both directions.
#define SIG MESH_COMPANY_ID_BT_SIG

/* ---- commands ---- */

static UINT16 g16(const UINT8 *p) {
  // The bytes 34 12 give 0x1234. There is no length check here; the row's need must cover the
  // bytes that are read.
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
  // Copies are passed by address so that the call can move them behind the header; from then on
  // len counts parameter bytes only.
  UINT8 *p = p_data;
  UINT32 len = length;
  tavra_bt_mesh_event_t *e =
      tavra_bt_mesh_create_event_from_tavra_hci(opcode, SIG, model_id, &p, &len);
  if (e == NULL)
    return NULL;
  // From here on the context belongs to this function, so a short command has to release it before
  // reporting failure.
  if (len < need) {
    tavra_bt_mesh_release_event(e);
    return NULL;
  }
  *pp = p;
  *p_len = len;
  // Ownership passes to the caller, and the outputs are set only on this path.
  return e;
}

/* One host command of a model client: its opcode, the parameter bytes it needs behind the
 * header, and the send that reads them. The send gets the context (which it takes) and the
 * parameters; at least `need` of the `len` bytes are there. */
typedef struct {
  // The need is a lower bound: a longer command is accepted, and rows that ignore len leave its
  // extra bytes unread.
  UINT16 opcode;
  UINT8 need;
  void (*send)(mesh_ev_t *e, const UINT8 *p, UINT32 len);
} mct_cmd_t;

/* A request without parameters. */
template <tavra_result_t (*Get)(mesh_ev_t *)>
static void mct_get(mesh_ev_t *e, const UINT8 *, UINT32) {
  // The send is a template argument, so one body serves the plain requests and still fits the
  // table's function pointer. Its result is dropped, as a command handler reports only whether the
  // opcode was its own.
  Get(e);
}

/* A set of a value, a transition time and a delay: 2, 4 and 2 parameter bytes, the record's
 * first fields in that order; V is the value's type in the record. */
template <typename T, typename V, tavra_result_t (*Send)(mesh_ev_t *, const T *)>
static void mct_set_transition(mesh_ev_t *e, const UINT8 *p, UINT32) {
  // The braces fill the record by position, so reordering its fields would swap values without an
  // error where types agree. The cast to V is needed for signed levels, where FF FF must become -1
  // and braces allow no narrowing.
  T d = {(V)g16(p), g32(p + 2), g16(p + 6)};
  Send(e, &d);
}

/* Records of two or three 16-bit fields, read in order from as many parameter pairs. */
template <typename T, tavra_result_t (*Send)(mesh_ev_t *, const T *)>
static void mct_set_u16x2(mesh_ev_t *e, const UINT8 *p, UINT32) {
  // Position alone ties a parameter to its field: bytes 0 and 1 go to the first, bytes 2 and 3 to
  // the second.
  T d = {g16(p), g16(p + 2)};
  Send(e, &d);
}

template <typename T, tavra_result_t (*Send)(mesh_ev_t *, const T *)>
static void mct_set_u16x3(mesh_ev_t *e, const UINT8 *p, UINT32) {
  T d = {g16(p), g16(p + 2), g16(p + 4)};
  Send(e, &d);
}

/* A set of a state of three 16-bit fields, a transition time and a delay (12 bytes). */
template <typename T, tavra_result_t (*Send)(mesh_ev_t *, const T *)>
static void mct_set_u16x3_transition(mesh_ev_t *e, const UINT8 *p, UINT32) {
  // The inner braces fill the nested state record from bytes 0 to 5; the transition time follows
  // at 6 and the delay at 10.
  T d = {{g16(p), g16(p + 2), g16(p + 4)}, g32(p + 6), g16(p + 10)};
  Send(e, &d);
}

/* Runs the command of `rows` that is the opcode's, with a context for the client's model:
 * FALSE when none is. */
template <size_t N>
static tavra_bool_t mct_run(UINT16 model_id, const mct_cmd_t (&rows)[N], UINT16 opcode,
                            UINT8 *p_data, UINT32 length) {
  // The first row with the opcode wins, so an opcode must appear once in a table.
  for (const mct_cmd_t &r : rows) {
    if (r.opcode != opcode)
      continue;
    // Both stay unset when mct_begin fails, so they may be read only behind the null test.
    const UINT8 *p;
    UINT32 len;
    tavra_bt_mesh_event_t *e = mct_begin(opcode, model_id, r.need, p_data, length, &p, &len);
    if (e != NULL)
      r.send(e, p, len);
    // The opcode was recognised, so the command counts as taken even when it was too short or had
    // no context. FALSE is kept for opcodes outside the table.
    return TRUE;
  }
  return FALSE;
}

static const mct_cmd_t kOnOffCmds[] = {
    {0x1613, 0, mct_get<tavra_bt_mesh_model_onoff_client_send_get>},
    {0x1614, 7,
     [](mesh_ev_t *e, const UINT8 *p, UINT32) {
       // The seven bytes are the state at 0, the transition time at 1 to 4 and the delay at 5 and
       // 6.
       tavra_bt_mesh_onoff_set_data_t d = {p[0], g32(p + 1), g16(p + 5)};
       tavra_bt_mesh_model_onoff_client_send_set(e, &d);
     }},
};

// The model id passed here goes into the context that mct_begin makes; the other command handlers
// differ from this one in that id and their table.
tavra_bool_t mesh_onoff_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return mct_run(0x1001, kOnOffCmds, opcode, p_data, length);
}

static const mct_cmd_t kLevelCmds[] = {
    {0x1615, 0, mct_get<tavra_bt_mesh_model_level_client_send_get>},
    {0x1616, 8,
     mct_set_transition<tavra_bt_mesh_level_set_level_t, INT16,
                        tavra_bt_mesh_model_level_client_send_set>},
    {0x1617, 11,
     [](mesh_ev_t *e, const UINT8 *p, UINT32) {
       // The command and the record order their fields differently: byte 4 stands between the
       // delta and the transition time but fills the last field. The need is 4 + 1 + 4 + 2 = 11.
       tavra_bt_mesh_level_set_delta_t d = {(INT32)g32(p), g32(p + 5), g16(p + 9), p[4]};
       tavra_bt_mesh_model_level_client_send_delta_set(e, &d);
     }},
    {0x1618, 8,
     mct_set_transition<tavra_bt_mesh_level_set_move_t, INT16,
                        tavra_bt_mesh_model_level_client_send_move_set>},
};

tavra_bool_t mesh_level_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return mct_run(0x1003, kLevelCmds, opcode, p_data, length);
}

static const mct_cmd_t kDefaultTransitionTimeCmds[] = {
    {0x1619, 0, mct_get<tavra_bt_mesh_model_default_transition_time_client_send_get>},
    {0x161A, 4,
     [](mesh_ev_t *e, const UINT8 *p, UINT32) {
       // The four bytes are passed on as one 32-bit value; this row changes neither unit nor
       // range.
       tavra_bt_mesh_default_transition_time_data_t d = {g32(p)};
       tavra_bt_mesh_model_default_transition_time_client_send_set(e, &d);
     }},
};

tavra_bool_t mesh_default_transition_time_proc_rx_cmd(UINT16 opcode, UINT8 *p_data,
                                                      UINT32 length) {
  return mct_run(0x1005, kDefaultTransitionTimeCmds, opcode, p_data, length);
}

// Reads need no parameters, the two sets with a transition need 2 + 4 + 2 = 8 bytes, and the range
// set needs two bounds of 2 bytes.
static const mct_cmd_t kLightLightnessCmds[] = {
    {0x162D, 0, mct_get<tavra_bt_mesh_model_light_lightness_client_send_get>},
    {0x162E, 8,
     mct_set_transition<tavra_bt_mesh_light_lightness_actual_set_t, UINT16,
                        tavra_bt_mesh_model_light_lightness_client_send_set>},
    {0x162F, 0, mct_get<tavra_bt_mesh_model_light_lightness_client_send_linear_get>},
    {0x1630, 8,
     mct_set_transition<tavra_bt_mesh_light_lightness_linear_set_t, UINT16,
                        tavra_bt_mesh_model_light_lightness_client_send_linear_set>},
    {0x1631, 0, mct_get<tavra_bt_mesh_model_light_lightness_client_send_last_get>},
    {0x1632, 0, mct_get<tavra_bt_mesh_model_light_lightness_client_send_default_get>},
    {0x1633, 2,
     [](mesh_ev_t *e, const UINT8 *p, UINT32) {
       tavra_bt_mesh_light_lightness_default_data_t d = {g16(p)};
       tavra_bt_mesh_model_light_lightness_client_send_default_set(e, &d);
     }},
    {0x1634, 0, mct_get<tavra_bt_mesh_model_light_lightness_client_send_range_get>},
    {0x1635, 4,
     mct_set_u16x2<tavra_bt_mesh_light_lightness_range_set_data_t,
                   tavra_bt_mesh_model_light_lightness_client_send_range_set>},
};

tavra_bool_t mesh_light_lightness_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return mct_run(0x1302, kLightLightnessCmds, opcode, p_data, length);
}

static const mct_cmd_t kLightCtlCmds[] = {
    {0x1636, 0, mct_get<tavra_bt_mesh_model_light_ctl_client_send_get>},
    {0x1637, 12,
     mct_set_u16x3_transition<tavra_bt_mesh_light_ctl_set_t,
                              tavra_bt_mesh_model_light_ctl_client_send_set>},
    {0x1638, 0, mct_get<tavra_bt_mesh_model_light_ctl_client_send_temperature_get>},
    {0x1639, 10,
     [](mesh_ev_t *e, const UINT8 *p, UINT32) {
       // This record takes its two 16-bit values directly, without a nested state, so the shared
       // three-value helper does not fit. The transition time starts at byte 4 and the delay at 8,
       // 10 bytes in all.
       tavra_bt_mesh_light_ctl_temperature_set_t d = {g16(p), g16(p + 2), g32(p + 4), g16(p + 8)};
       tavra_bt_mesh_model_light_ctl_client_send_temperature_set(e, &d);
     }},
    {0x163A, 0, mct_get<tavra_bt_mesh_model_light_ctl_client_send_temperature_range_get>},
    {0x163B, 4,
     mct_set_u16x2<tavra_bt_mesh_light_ctl_temperature_range_data_t,
                   tavra_bt_mesh_model_light_ctl_client_send_temperature_range_set>},
    {0x163C, 0, mct_get<tavra_bt_mesh_model_light_ctl_client_send_default_get>},
    {0x163D, 6,
     mct_set_u16x3<tavra_bt_mesh_light_ctl_default_data_t,
                   tavra_bt_mesh_model_light_ctl_client_send_default_set>},
};

tavra_bool_t mesh_light_ctl_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return mct_run(0x1305, kLightCtlCmds, opcode, p_data, length);
}

static const mct_cmd_t kLightHslCmds[] = {
    {0x163E, 0, mct_get<tavra_bt_mesh_model_light_hsl_client_send_get>},
    {0x163F, 12,
     mct_set_u16x3_transition<tavra_bt_mesh_light_hsl_set_t,
                              tavra_bt_mesh_model_light_hsl_client_send_set>},
    {0x1640, 0, mct_get<tavra_bt_mesh_model_light_hsl_client_send_target_get>},
    {0x1641, 0, mct_get<tavra_bt_mesh_model_light_hsl_client_send_range_get>},
    {0x1642, 8,
     [](mesh_ev_t *e, const UINT8 *p, UINT32) {
       // Four bounds fill the record in the order of the parameters, so the host must send them in
       // the record's field order.
       tavra_bt_mesh_light_hsl_range_set_data_t d = {g16(p), g16(p + 2), g16(p + 4), g16(p + 6)};
       tavra_bt_mesh_model_light_hsl_client_send_range_set(e, &d);
     }},
    {0x1643, 0, mct_get<tavra_bt_mesh_model_light_hsl_client_send_default_get>},
    {0x1644, 6,
     mct_set_u16x3<tavra_bt_mesh_light_hsl_default_data_t,
                   tavra_bt_mesh_model_light_hsl_client_send_default_set>},
    {0x1645, 0, mct_get<tavra_bt_mesh_model_light_hsl_client_send_hue_get>},
    {0x1646, 8,
     mct_set_transition<tavra_bt_mesh_light_hsl_hue_set_t, UINT16,
                        tavra_bt_mesh_model_light_hsl_client_send_hue_set>},
    {0x1647, 0, mct_get<tavra_bt_mesh_model_light_hsl_client_send_saturation_get>},
    {0x1648, 8,
     mct_set_transition<tavra_bt_mesh_light_hsl_saturation_set_t, UINT16,
                        tavra_bt_mesh_model_light_hsl_client_send_saturation_set>},
};

tavra_bool_t mesh_light_hsl_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return mct_run(0x1309, kLightHslCmds, opcode, p_data, length);
}

/* Sensor requests naming a property alone. */
template <tavra_result_t (*Get)(mesh_ev_t *, const tavra_bt_mesh_sensor_get_t *)>
static void mct_sensor_get(mesh_ev_t *e, const UINT8 *p, UINT32) {
  // The settings, cadence and sensor reads share this record and differ only in the send given as
  // template argument.
  tavra_bt_mesh_sensor_get_t d = {g16(p)};
  Get(e, &d);
}

/* Whether `count` values of n bytes from parameter byte `at` on fit the records' 12 bytes and
 * are all present in the len bytes; when not, the context is released and nothing is sent. */
static BOOLEAN mct_values_fit(mesh_ev_t *e, UINT8 n, UINT32 count, UINT32 at, UINT32 len) {
  // The limit on n is tested first, which also keeps the sum small. Two values of 4 bytes from
  // byte 3 need 3 + 2 * 4 = 11 bytes; a length of 0 passes.
  if (n <= MESH_SENSOR_RAW_VALUE_MAX && len >= at + count * n)
    return TRUE;
  // After FALSE the context is gone, so the caller must return without using it.
  tavra_bt_mesh_release_event(e);
  return FALSE;
}

/* The value lengths these commands read stand within the parameters each row needs. */
static const mct_cmd_t kSensorCmds[] = {
    {0x1660, 2,
     [](mesh_ev_t *e, const UINT8 *p, UINT32) {
       tavra_bt_mesh_sensor_descriptor_get_t d = {g16(p)};
       tavra_bt_mesh_model_sensor_client_descriptor_send_get(e, &d);
     }},
    {0x1661, 2, mct_sensor_get<tavra_bt_mesh_model_sensor_client_sensor_cadence_send_get>},
    {0x1662, 26,
     [](mesh_ev_t *e, const UINT8 *p, UINT32) {
       tavra_bt_mesh_sensor_cadence_set_data_t d;
       // Zeroing first gives a defined value to whatever part of the record the assignments below
       // do not set.
       memset(&d, 0, sizeof(d));
       d.property_id = g16(p);
       d.prop_value_len = p[2];
       // The parameters are packed without padding, so the offsets are written out: the divisor at
       // 3, the trigger type at 5, then five 32-bit values from 6 to 25. That makes the 26 bytes
       // the row needs.
       d.cadence_data.fast_cadence_period_divisor = g16(p + 3);
       d.cadence_data.trigger_type = p[5];
       d.cadence_data.trigger_delta_down = g32(p + 6);
       d.cadence_data.trigger_delta_up = g32(p + 10);
       d.cadence_data.min_interval = g32(p + 14);
       d.cadence_data.fast_cadence_low = g32(p + 18);
       d.cadence_data.fast_cadence_high = g32(p + 22);
       tavra_bt_mesh_model_sensor_client_sensor_cadence_send_set(e, &d);
     }},
    {0x1663, 2, mct_sensor_get<tavra_bt_mesh_model_sensor_client_sensor_settings_send_get>},
    {0x1664, 4,
     mct_set_u16x2<tavra_bt_mesh_sensor_setting_get_data_t,
                   tavra_bt_mesh_model_sensor_client_sensor_setting_send_get>},
    {0x1665, 2, mct_sensor_get<tavra_bt_mesh_model_sensor_client_sensor_send_get>},
    {0x1666, 3,
     [](mesh_ev_t *e, const UINT8 *p, UINT32 len) {
       const UINT8 n = p[2];
       // This has to come before the copy, because n is chosen by the host while raw_valuex has a
       // fixed 12 bytes.
       if (!mct_values_fit(e, n, 1, 3, len))
         return;
       tavra_bt_mesh_sensor_column_get_data_t d;
       memset(&d, 0, sizeof(d));
       d.property_id = g16(p);
       d.prop_value_len = n;
       memcpy(d.raw_valuex, p + 3, n);
       tavra_bt_mesh_model_sensor_client_sensor_column_send_get(e, &d);
     }},
    {0x1667, 3,
     [](mesh_ev_t *e, const UINT8 *p, UINT32 len) {
       tavra_bt_mesh_sensor_series_get_data_t d;
       // Zeroing leaves start_index at 0 in both branches, and end_index at 0 when two values are
       // given.
       memset(&d, 0, sizeof(d));
       d.property_id = g16(p);
       if (len == 6) {
         /* The property alone: the whole series. */
         d.end_index = 0xFF;
       } else {
         const UINT8 n = p[2];
         // Both values have the same length and lie back to back: with n = 4 the first takes bytes
         // 3 to 6 and the second bytes 7 to 10.
         if (!mct_values_fit(e, n, 2, 3, len))
           return;
         d.prop_value_len = n;
         memcpy(d.raw_valuex1, p + 3, n);
         memcpy(d.raw_valuex2, p + 3 + n, n);
       }
       tavra_bt_mesh_model_sensor_client_sensor_series_send_get(e, &d);
     }},
    {0x1668, 5,
     [](mesh_ev_t *e, const UINT8 *p, UINT32 len) {
       // The value length stands behind the two property ids, so the value itself starts at byte
       // 5, the offset given to the check.
       const UINT8 m = p[4];
       if (!mct_values_fit(e, m, 1, 5, len))
         return;
       tavra_bt_mesh_sensor_setting_set_data_t d;
       memset(&d, 0, sizeof(d));
       d.property_id = g16(p);
       d.setting_property_id = g16(p + 2);
       d.prop_value_len = m;
       memcpy(d.setting_raw_val, p + 5, m);
       tavra_bt_mesh_model_sensor_client_sensor_setting_send_set(e, &d);
     }},
};

tavra_bool_t mesh_sensor_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return mct_run(0x1102, kSensorCmds, opcode, p_data, length);
}

/* Scene requests naming a scene: store and delete. */
template <UINT8 Request>
static void mct_scene_request(mesh_ev_t *e, const UINT8 *p, UINT32) {
  // The request kind is fixed at compile time by the row, and the host supplies only the scene
  // number.
  tavra_bt_mesh_scene_request_t d = {Request, g16(p)};
  tavra_bt_mesh_model_scene_client_send_request(e, &d);
}

static const mct_cmd_t kSceneCmds[] = {
    {0x1670, 2, mct_scene_request<MESH_SCENE_REQUEST_STORE>},
    {0x1671, 8,
     mct_set_transition<tavra_bt_mesh_scene_recall_t, UINT16,
                        tavra_bt_mesh_model_scene_client_send_recall>},
    {0x1672, 0,
     [](mesh_ev_t *e, const UINT8 *, UINT32) {
       // A get names no scene, so the field is filled with 0 and the row needs no parameters.
       tavra_bt_mesh_scene_request_t d = {MESH_SCENE_REQUEST_GET, 0};
       tavra_bt_mesh_model_scene_client_send_request(e, &d);
     }},
    {0x1673, 0, mct_get<tavra_bt_mesh_model_scene_client_send_register_get>},
    {0x1674, 2, mct_scene_request<MESH_SCENE_REQUEST_DELETE>},
};

tavra_bool_t mesh_scene_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return mct_run(0x1205, kSceneCmds, opcode, p_data, length);
}

/* A vendor message: company, model, 6-bit opcode, parameters; sent as it is, without waiting
 * for an answer. */
static const mct_cmd_t kVendorCmds[] = {
    {0x16FF, 5,
     [](mesh_ev_t *e, const UINT8 *p, UINT32 len) {
       // The context was made for the ids given to mct_run. The host's company, model and opcode
       // replace them here, which must happen before the send reads the context.
       e->company_id = g16(p);
       e->model_id = g16(p + 2);
       e->opcode = p[4];
       // This cannot go below zero, since the row's need of 5 has been checked; exactly 5 bytes
       // mean a message without parameters, sent with a null pointer.
       const UINT32 n = len - 5;
       tavra_bt_mesh_core_send(e, n != 0 ? p + 5 : NULL, (UINT16)n, NULL);
     }},
};

tavra_bool_t mesh_vendor_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return mct_run(0x1001, kVendorCmds, opcode, p_data, length);
}

/* ---- events ---- */

/* Room for the largest status parameters built here: a scene register of 100 scenes, a sensor
 * series of 5 columns of 12-byte values; and it fits a host event. */
#define MCT_EVENT_PARAMS_MAX 256
// With 100 scenes the register takes 3 + 200 = 203 bytes, and five columns of three 12-byte values
// take 4 + 180 = 184. Raising either limit past the buffer stops the build, which matters because
// the writers get no buffer size.
static_assert(3 + 2 * MESH_SCENE_REGISTER_MAX <= MCT_EVENT_PARAMS_MAX &&
                  4 + 3 * MESH_SENSOR_RAW_VALUE_MAX * MESH_SENSOR_LIST_MAX <= MCT_EVENT_PARAMS_MAX,
              "status parameters above the buffer");
// mct_send copies into the host event without a check of its own and relies on this bound.
static_assert(MCT_EVENT_PARAMS_MAX <= sizeof(((tavra_bt_mesh_hci_event_t *)0)->data),
              "status parameters above a host event");

// The result points behind the written bytes, so calls can be nested; the innermost call writes
// first, and such a chain reads from the inside out.
static UINT8 *p16(UINT8 *p, UINT16 v) {
  *p++ = (UINT8)v;
  *p++ = (UINT8)(v >> 8);
  return p;
}

static UINT8 *p32(UINT8 *p, UINT32 v) {
  // The low half goes first, which keeps all four bytes little-endian.
  return p16(p16(p, (UINT16)v), (UINT16)(v >> 16));
}

static void mct_send(UINT16 hci_opcode, tavra_bt_mesh_hci_event_t *p_hci, const UINT8 *params,
                     UINT16 n) {
  // Without a host event the status is dropped; the caller still has its context to release.
  if (p_hci == NULL)
    return;
  memcpy(p_hci->data, params, n);
  // The length covers the fixed header and the n parameter bytes in use, not the whole data array.
  mesh_transport_send_data(hci_opcode, (UINT8 *)p_hci, (UINT16)(MESH_HCI_EVENT_HDR_LEN + n));
}

/* A status with the header of its context; the context is released. */
static void mct_status(UINT16 hci_opcode, tavra_bt_mesh_event_t *p_event, const UINT8 *params,
                       const UINT8 *end) {
  // The header is taken from the context, so the host event must be made before the release below.
  if (p_event != NULL)
    mct_send(hci_opcode, tavra_bt_mesh_create_hci_event(p_event), params,
             (UINT16)(end - params));
  tavra_bt_mesh_release_event(p_event);
}

/* Event 255: the request's transmit-complete event. TRUE when the event was that. */
static BOOLEAN mct_tx_complete(UINT16 event, tavra_bt_mesh_event_t *p_event) {
  // FALSE leaves the context untouched for the caller; after TRUE it has been released and must
  // not be used again.
  if (event != MESH_MODEL_CLIENT_EVT_TX_COMPLETE)
    return FALSE;
  if (p_event != NULL)
    tavra_bt_mesh_send_hci_tx_complete(tavra_bt_mesh_create_hci_event(p_event), p_event);
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}

// Writes 8 bytes: the present value, the target value and the remaining time.
static UINT8 *put_ptr(UINT8 *p, UINT16 present, UINT16 target, UINT32 remaining) {
  return p32(p16(p16(p, present), target), remaining);
}

/* A status octet and a range of two 16-bit bounds. */
static UINT8 *put_range(UINT8 *p, UINT8 status, UINT16 min, UINT16 max) {
  *p++ = status;
  return p16(p16(p, min), max);
}

/* A value length as the records hold it: at most their 12 bytes. */
static UINT8 raw_len(UINT8 n) {
  // Writers use the result both as the length octet and as the copy size, so the two agree: a
  // record claiming 20 bytes is sent as 12 with the length 12.
  return n <= MESH_SENSOR_RAW_VALUE_MAX ? n : MESH_SENSOR_RAW_VALUE_MAX;
}

/* One status of a model client: the library event, the host event it becomes, and the writer of
 * its parameters from the event's record (at most MCT_EVENT_PARAMS_MAX bytes). */
typedef struct {
  // The writer returns the end of what it wrote, from which the parameter length is computed. It
  // gets an untyped record, so event and writer in a row must belong together.
  UINT16 event;
  UINT16 hci_opcode;
  UINT8 *(*put)(UINT8 *p, const void *p_data);
} mct_evt_t;

/* The parameters of the status of `rows` that is the event's, written from b up to *pp_end:
 * the host event's opcode, 0 when none is. */
template <size_t N>
static UINT16 mct_params(const mct_evt_t (&rows)[N], UINT16 event, const void *p_data, UINT8 *b,
                         UINT8 **pp_end) {
  // 0 can stand for no match because the tables hold no host opcode 0. In that case *pp_end keeps
  // the caller's value.
  for (const mct_evt_t &r : rows) {
    if (r.event == event) {
      *pp_end = r.put(b, p_data);
      return r.hci_opcode;
    }
  }
  return 0;
}

/* A model client's callback: event 255 ends the request; a status of `rows` with its record
 * becomes its host event; anything else sends nothing. The context is released. */
template <size_t N>
static void mct_handle(const mct_evt_t (&rows)[N], UINT16 event, tavra_bt_mesh_event_t *p_event,
                       void *p_data) {
  // This test comes before the look at p_data, so a request ends properly whether or not a record
  // came with the event.
  if (mct_tx_complete(event, p_event))
    return;
  UINT8 b[MCT_EVENT_PARAMS_MAX];
  UINT8 *end = b;
  // A null record skips the lookup, since the writers read it without a test.
  const UINT16 op = p_data == NULL ? 0 : mct_params(rows, event, p_data, b, &end);
  // Nothing is sent here, but the context was handed over all the same and has to be released.
  if (op == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  mct_status(op, p_event, b, end);
}

static const mct_evt_t kOnOffEvts[] = {
    {MESH_ONOFF_CLIENT_STATUS, 0x1609,
     [](UINT8 *p, const void *v) {
       // The cast is unchecked and holds only because this row's event delivers this record type.
       // The result is 1 + 1 + 4 = 6 bytes.
       const tavra_bt_mesh_onoff_status_data_t *d = (const tavra_bt_mesh_onoff_status_data_t *)v;
       *p++ = d->present_onoff;
       *p++ = d->target_onoff;
       return p32(p, d->remaining_time);
     }},
};

void mesh_onoff_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                       void *p_data) {
  mct_handle(kOnOffEvts, event, p_event, p_data);
}

static const mct_evt_t kLevelEvts[] = {
    {MESH_LEVEL_CLIENT_STATUS, 0x160D,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_level_status_data_t *d = (const tavra_bt_mesh_level_status_data_t *)v;
       // The casts keep the bit pattern of signed levels: -1 goes out as FF FF and the host has to
       // read it as signed.
       return put_ptr(p, (UINT16)d->present_level, (UINT16)d->target_level, d->remaining_time);
     }},
};

void mesh_level_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                       void *p_data) {
  mct_handle(kLevelEvts, event, p_event, p_data);
}

static const mct_evt_t kDefaultTransitionTimeEvts[] = {
    {MESH_DEFAULT_TRANSITION_TIME_CLIENT_STATUS, 0x161B,
     [](UINT8 *p, const void *v) {
       return p32(p, ((const tavra_bt_mesh_default_transition_time_data_t *)v)->time);
     }},
};

void mesh_default_transition_time_client_message_handler(UINT16 event,
                                                         tavra_bt_mesh_event_t *p_event,
                                                         void *p_data) {
  mct_handle(kDefaultTransitionTimeEvts, event, p_event, p_data);
}

/* The actual and the linear status share their record. */
static UINT8 *put_lightness(UINT8 *p, const void *v) {
  const tavra_bt_mesh_light_lightness_status_data_t *d =
      (const tavra_bt_mesh_light_lightness_status_data_t *)v;
  // Both rows using this writer give the same 8 bytes, so the host tells actual from linear by the
  // event opcode alone.
  return put_ptr(p, d->present, d->target, d->remaining_time);
}

// Host events and host commands are numbered separately: 0x1639 and 0x163A are statuses here but
// commands in kLightCtlCmds.
static const mct_evt_t kLightLightnessEvts[] = {
    {MESH_LIGHT_LIGHTNESS_CLIENT_STATUS, 0x1639, put_lightness},
    {MESH_LIGHT_LIGHTNESS_CLIENT_LINEAR_STATUS, 0x163A, put_lightness},
    {MESH_LIGHT_LIGHTNESS_CLIENT_LAST_STATUS, 0x163B,
     [](UINT8 *p, const void *v) {
       return p16(p, ((const tavra_bt_mesh_light_lightness_last_data_t *)v)->last_level);
     }},
    {MESH_LIGHT_LIGHTNESS_CLIENT_DEFAULT_STATUS, 0x163C,
     [](UINT8 *p, const void *v) {
       return p16(p, ((const tavra_bt_mesh_light_lightness_default_data_t *)v)->default_level);
     }},
    {MESH_LIGHT_LIGHTNESS_CLIENT_RANGE_STATUS, 0x163D,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_light_lightness_range_status_data_t *d =
           (const tavra_bt_mesh_light_lightness_range_status_data_t *)v;
       return put_range(p, d->status, d->min_level, d->max_level);
     }},
};

void mesh_light_lightness_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                                 void *p_data) {
  mct_handle(kLightLightnessEvts, event, p_event, p_data);
}

static const mct_evt_t kLightCtlEvts[] = {
    {MESH_LIGHT_CTL_CLIENT_STATUS, 0x1640,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_light_ctl_status_data_t *d =
           (const tavra_bt_mesh_light_ctl_status_data_t *)v;
       // The present lightness and temperature come first, then the same pair for the target and
       // the remaining time, 12 bytes in all.
       p = p16(p16(p, d->present.lightness), d->present.temperature);
       return put_ptr(p, d->target.lightness, d->target.temperature, d->remaining_time);
     }},
    {MESH_LIGHT_CTL_CLIENT_TEMPERATURE_STATUS, 0x1641,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_light_ctl_status_data_t *d =
           (const tavra_bt_mesh_light_ctl_status_data_t *)v;
       // The same record as in the row above, but this status sends temperature and delta UV and
       // leaves the lightness out.
       p = p16(p16(p, d->present.temperature), d->present.delta_uv);
       return put_ptr(p, d->target.temperature, d->target.delta_uv, d->remaining_time);
     }},
    {MESH_LIGHT_CTL_CLIENT_DEFAULT_STATUS, 0x1643,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_light_ctl_default_data_t *d =
           (const tavra_bt_mesh_light_ctl_default_data_t *)v;
       // Read from the inside out, the order is lightness, temperature, delta UV, the order in
       // which this file sends these fields elsewhere too.
       return p16(p16(p16(p, d->lightness), d->temperature), d->delta_uv);
     }},
    {MESH_LIGHT_CTL_CLIENT_TEMPERATURE_RANGE_STATUS, 0x1642,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_light_ctl_temperature_range_status_data_t *d =
           (const tavra_bt_mesh_light_ctl_temperature_range_status_data_t *)v;
       return put_range(p, d->status, d->min_level, d->max_level);
     }},
};

void mesh_light_ctl_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                           void *p_data) {
  mct_handle(kLightCtlEvts, event, p_event, p_data);
}

/* The status and the target status share their record. */
static UINT8 *put_hsl(UINT8 *p, const void *v) {
  const tavra_bt_mesh_light_hsl_status_data_t *d = (const tavra_bt_mesh_light_hsl_status_data_t *)v;
  // The status holds one set of three values, present or target depending on the event, and the
  // remaining time: 10 bytes.
  return p32(p16(p16(p16(p, d->lightness), d->hue), d->saturation), d->remaining_time);
}

static const mct_evt_t kLightHslEvts[] = {
    {MESH_LIGHT_HSL_CLIENT_STATUS, 0x1651, put_hsl},
    {MESH_LIGHT_HSL_CLIENT_TARGET_STATUS, 0x1652, put_hsl},
    {MESH_LIGHT_HSL_CLIENT_DEFAULT_STATUS, 0x1656,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_light_hsl_default_data_t *d =
           (const tavra_bt_mesh_light_hsl_default_data_t *)v;
       return p16(p16(p16(p, d->lightness), d->hue), d->saturation);
     }},
    {MESH_LIGHT_HSL_CLIENT_RANGE_STATUS, 0x1654,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_light_hsl_range_status_data_t *d =
           (const tavra_bt_mesh_light_hsl_range_status_data_t *)v;
       // The status octet is written once, with the hue bounds; the saturation bounds follow
       // without one of their own, giving 9 bytes.
       p = put_range(p, d->status, d->hue_min, d->hue_max);
       return p16(p16(p, d->saturation_min), d->saturation_max);
     }},
    {MESH_LIGHT_HSL_CLIENT_HUE_STATUS, 0x1658,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_light_hsl_hue_status_data_t *d =
           (const tavra_bt_mesh_light_hsl_hue_status_data_t *)v;
       return put_ptr(p, d->present_hue, d->target_hue, d->remaining_time);
     }},
    {MESH_LIGHT_HSL_CLIENT_SATURATION_STATUS, 0x165A,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_light_hsl_saturation_status_data_t *d =
           (const tavra_bt_mesh_light_hsl_saturation_status_data_t *)v;
       return put_ptr(p, d->present_saturation, d->target_saturation, d->remaining_time);
     }},
};

void mesh_light_hsl_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                           void *p_data) {
  mct_handle(kLightHslEvts, event, p_event, p_data);
}

// Both scene statuses start with the status code and the current scene; the event opcode tells the
// host how to read the bytes behind them.
static const mct_evt_t kSceneEvts[] = {
    {MESH_SCENE_CLIENT_STATUS, 0x1690,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_scene_status_data_t *d = (const tavra_bt_mesh_scene_status_data_t *)v;
       *p++ = d->status_code;
       return p32(p16(p16(p, d->current_scene), d->target_scene), d->remaining_time);
     }},
    {MESH_SCENE_CLIENT_REGISTER_STATUS, 0x1691,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_scene_register_status_data_t *d =
           (const tavra_bt_mesh_scene_register_status_data_t *)v;
       *p++ = d->status_code;
       p = p16(p, d->current_scene);
       // The limit guards the array and the buffer against a larger scene_num. No count is sent,
       // so the host derives it from the length: 7 bytes are 3 fixed ones and two scenes.
       for (UINT8 i = 0; i < d->scene_num && i < MESH_SCENE_REGISTER_MAX; i++)
         p = p16(p, (UINT16)d->scene[i]);
       return p;
     }},
};

void mesh_scene_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                       void *p_data) {
  mct_handle(kSceneEvts, event, p_event, p_data);
}

// The three parts are packed with n bytes each, so n = 4 gives 12 bytes. The arrays hold 12 bytes
// each, so callers pass a length already limited by raw_len.
static UINT8 *put_column(UINT8 *p, const tavra_bt_mesh_sensor_column_data_t *c, UINT8 n) {
  memcpy(p, c->raw_valuex, n);
  memcpy(p + n, c->column_width, n);
  memcpy(p + 2 * n, c->raw_valuey, n);
  return p + 3 * n;
}

static const mct_evt_t kSensorEvts[] = {
    {MESH_SENSOR_CLIENT_DESCRIPTOR_STATUS, 0x1680,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_sensor_descriptor_status_data_t *d =
           (const tavra_bt_mesh_sensor_descriptor_status_data_t *)v;
       // Each descriptor takes 3 * 2 + 3 = 9 bytes and no count is sent, so the host divides the
       // length by 9. An empty list gives an event without parameters.
       for (UINT8 i = 0; i < d->num_descriptors && i < MESH_SENSOR_LIST_MAX; i++) {
         const tavra_bt_mesh_sensor_descriptor_data_t *x = &d->descriptor_list[i];
         p = p16(p16(p16(p, x->property_id), x->positive_tolerance), x->negative_tolerance);
         *p++ = x->sampling_function;
         *p++ = x->measurement_period;
         *p++ = x->update_interval;
       }
       return p;
     }},
    {MESH_SENSOR_CLIENT_STATUS, 0x1681,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_sensor_status_data_t *d = (const tavra_bt_mesh_sensor_status_data_t *)v;
       // The limited length is sent and copied, so a longer value arrives cut to its first 12
       // bytes.
       const UINT8 n = raw_len(d->prop_value_len);
       p = p16(p, d->property_id);
       *p++ = n;
       memcpy(p, d->raw_value, n);
       return p + n;
     }},
    {MESH_SENSOR_CLIENT_COLUMN_STATUS, 0x1682,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_sensor_column_status_data_t *d =
           (const tavra_bt_mesh_sensor_column_status_data_t *)v;
       const UINT8 n = raw_len(d->prop_value_len);
       p = p16(p, d->property_id);
       *p++ = n;
       // Without a column the event ends after the property and the length octet; its 3 bytes are
       // how the host sees that the column is missing.
       if (d->is_column_present)
         p = put_column(p, &d->column_data, n);
       return p;
     }},
    {MESH_SENSOR_CLIENT_SERIES_STATUS, 0x1683,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_sensor_series_status_data_t *d =
           (const tavra_bt_mesh_sensor_series_status_data_t *)v;
       const UINT8 n = raw_len(d->prop_value_len);
       // The limited count is both sent and used for the loop, so it matches the columns that
       // follow. Three columns with n = 2 give 4 + 3 * 6 = 22 bytes.
       const UINT8 cols =
           d->no_of_columns < MESH_SENSOR_LIST_MAX ? d->no_of_columns : MESH_SENSOR_LIST_MAX;
       p = p16(p, d->property_id);
       *p++ = n;
       *p++ = cols;
       for (UINT8 c = 0; c < cols; c++)
         p = put_column(p, &d->column_list[c], n);
       return p;
     }},
    {MESH_SENSOR_CLIENT_CADENCE_STATUS, 0x1684,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_sensor_cadence_status_data_t *d =
           (const tavra_bt_mesh_sensor_cadence_status_data_t *)v;
       p = p16(p, d->property_id);
       // A status without data is the property id alone, 2 bytes; with data it is 25 bytes. Unlike
       // the set command, it has no value length octet, so the offsets behind the property differ
       // by one.
       if (d->is_data_present) {
         const tavra_bt_mesh_sensor_cadence_t *c = &d->cadence_data;
         p = p16(p, c->fast_cadence_period_divisor);
         *p++ = c->trigger_type ? 1 : 0;
         // The innermost call writes trigger_delta_down first, so the five values leave in the
         // same order as the set command takes them.
         p = p32(p32(p32(p32(p32(p, c->trigger_delta_down), c->trigger_delta_up), c->min_interval),
                     c->fast_cadence_low),
                 c->fast_cadence_high);
       }
       return p;
     }},
    {MESH_SENSOR_CLIENT_SETTING_STATUS, 0x1685,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_sensor_setting_status_data_t *d =
           (const tavra_bt_mesh_sensor_setting_status_data_t *)v;
       // The length octet follows the access octet, so the value starts at byte 6 and the event
       // takes 6 + n bytes.
       const UINT8 n = raw_len(d->setting.value_len);
       p = p16(p16(p, d->property_id), d->setting.setting_property_id);
       *p++ = d->setting.access;
       *p++ = n;
       memcpy(p, d->setting.val, n);
       return p + n;
     }},
    {MESH_SENSOR_CLIENT_SETTINGS_STATUS, 0x1686,
     [](UINT8 *p, const void *v) {
       const tavra_bt_mesh_sensor_settings_status_data_t *d =
           (const tavra_bt_mesh_sensor_settings_status_data_t *)v;
       p = p16(p, d->property_id);
       // As with the descriptors, the host gets no count: what follows the 2-byte property is a
       // plain run of 2-byte ids, at most MESH_SENSOR_LIST_MAX of them.
       for (UINT8 i = 0; i < d->num_setting_property_id && i < MESH_SENSOR_LIST_MAX; i++)
         p = p16(p, d->setting_property_id_list[i]);
       return p;
     }},
};

/* Sensor events carry the element and the node that answered in their header; the other
 * header fields are 0. For event 255 the record is the request's context, which the sensor
 * client releases. */
void mesh_sensor_client_message_handler(UINT8 element_idx, UINT16 addr, UINT16 event,
                                        void *p_data) {
  if (p_data == NULL)
    return;
  if (event == MESH_MODEL_CLIENT_EVT_TX_COMPLETE) {
    tavra_bt_mesh_event_t *req = (tavra_bt_mesh_event_t *)p_data;
    // The shared mct_tx_complete is not used here because it would release the request's context,
    // which the sensor client does itself.
    tavra_bt_mesh_send_hci_tx_complete(tavra_bt_mesh_create_hci_event(req), req);
    return;
  }
  UINT8 b[MCT_EVENT_PARAMS_MAX];
  UINT8 *end = b;
  // The parameters are written before a host event is allocated, so an unknown event returns
  // without leaving one behind.
  const UINT16 op = mct_params(kSensorEvts, event, p_data, b, &end);
  if (op == 0)
    return;
  tavra_bt_mesh_hci_event_t *p_hci = tavra_bt_mesh_alloc_hci_event(element_idx);
  if (p_hci == NULL)
    return;
  // There is no context to copy a header from, so the answering node's address is filled in by
  // hand before sending.
  p_hci->src = addr;
  mct_send(op, p_hci, b, (UINT16)(end - b));
}

/* A received vendor message goes to the host unless the node sent it itself. */
void mesh_vendor_client_process_data(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                     UINT16 data_len) {
  if (p_event == NULL)
    return;
  // The node's own message would otherwise come back to the host that sent it; the context still
  // has to be released on this path.
  if (p_event->src == node_nv_data.state.node_id) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  tavra_bt_mesh_hci_event_t *p_hci = tavra_bt_mesh_create_hci_event(p_event);
  if (p_hci != NULL) {
    // Message data comes from another node and may be longer than a host event can hold; the part
    // beyond this room is cut off.
    const UINT16 room = MESH_HCI_EVENT_PARAMS_MAX - MESH_HCI_EVENT_HDR_LEN;
    // Null data counts as no parameters, and the host then still gets the event with its header
    // alone.
    const UINT16 n = p_data == NULL ? 0 : (data_len < room ? data_len : room);
    if (n != 0)
      memcpy(p_hci->data, p_data, n);
    // Vendor messages use 0x16FF in both directions, as the command in kVendorCmds and as the
    // event here.
    mesh_transport_send_data(0x16FF, (UINT8 *)p_hci, (UINT16)(MESH_HCI_EVENT_HDR_LEN + n));
  }
  // Reached with or without a host event, so a failed allocation loses the message but not the
  // context.
  tavra_bt_mesh_release_event(p_event);
}
