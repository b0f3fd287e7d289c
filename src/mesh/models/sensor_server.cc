/* The sensor server and sensor setup server (sensor_server.h). */
#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh/models/sensor_server.h"

/* Room for a status's parameters in one access message (one-octet status opcodes). */
#define SENSOR_MSG_MAX (ACCESS_PDU_MAX - 1)

// Answers sensor get and sensor setup messages from the sensors in each element's configuration.
// The two message handlers at the end dispatch by opcode to a processing function, which checks
// the length and ids and then replies, releases the event or passes it to the application's report
// callback. The application answers with the public data, column and series senders. Cadence and
// setting writes go straight into the configuration, and are then published and reported through
// the config change callback. This per-element array links messages to callbacks, so init must run
// first; without it the handlers return FALSE.
mesh_sensor_state_t *p_mesh_sensor_server_states;

void tavra_bt_mesh_model_sensor_server_init(
    UINT8 element_idx, tavra_bt_mesh_sensor_server_report_callback_t p_report_callback,
    tavra_bt_mesh_sensor_server_config_callback_t p_config_change_callback) {
  // The array is sized for all elements, whichever element is initialised first, so an index at or
  // past this count has no entry and the call is ignored.
  const UINT8 n = mesh_server_elements_num();
  if (element_idx >= n)
    return;
  // Allocation and zeroing happen on the first call only. A later call for another element fills
  // just its own entry and leaves the callbacks registered earlier in place.
  if (p_mesh_sensor_server_states == NULL) {
    p_mesh_sensor_server_states = (mesh_sensor_state_t *)tavra_memory_permanent_allocate(
        (UINT16)(n * sizeof(mesh_sensor_state_t)));
    if (p_mesh_sensor_server_states == NULL)
      return;
    memset(p_mesh_sensor_server_states, 0, n * sizeof(mesh_sensor_state_t));
  }
  mesh_sensor_state_t *p = &p_mesh_sensor_server_states[element_idx];
  p->element_idx = element_idx;
  p->p_parent_report_callback = p_report_callback;
  p->p_parent_config_change_callback = p_config_change_callback;
}

// Null covers both a message that arrives before init and an element index outside the array; the
// handlers turn it into FALSE.
static mesh_sensor_state_t *sensor_find_state(UINT8 element_idx) {
  if (p_mesh_sensor_server_states == NULL || element_idx >= mesh_server_elements_num())
    return NULL;
  return &p_mesh_sensor_server_states[element_idx];
}

/* The element's first sensor with the id (and with series columns when asked), or null. */
static tavra_bt_mesh_core_config_sensor_t *check_if_property_id_exist(UINT8 element_idx, UINT16 id,
                                                                      BOOLEAN with_series) {
  tavra_bt_mesh_core_config_element_t *el = mesh_server_element_config(element_idx);
  // Id 0 never matches a sensor, because Sensor Get uses 0 to mean all sensors.
  if (el == NULL || el->sensors == NULL || id == 0)
    return NULL;
  for (UINT8 i = 0; i < el->sensors_num; i++) {
    tavra_bt_mesh_core_config_sensor_t *s = &el->sensors[i];
    // With with_series, a sensor that has the id but no columns is passed over and the search goes
    // on. A sensor found this way has a non-null series_columns, which check_series_raw_values
    // indexes without a test of its own.
    if (s->property_id == id && (!with_series || (s->num_series != 0 && s->series_columns != NULL)))
      return s;
  }
  return NULL;
}

static tavra_bt_mesh_sensor_config_setting_t *check_if_setting_id_exist(
    tavra_bt_mesh_core_config_sensor_t *s, UINT16 setting_id) {
  // A null sensor is accepted so that the result of check_if_property_id_exist can be passed in
  // directly; an unknown sensor and an unknown setting then both come back as null.
  if (s == NULL || s->settings == NULL)
    return NULL;
  for (UINT8 i = 0; i < s->num_settings; i++)
    if (s->settings[i].setting_property_id == setting_id)
      return &s->settings[i];
  return NULL;
}

/* The column whose raw X is the given one (of the sensor's value length), or -1. */
static int check_series_raw_values(const tavra_bt_mesh_core_config_sensor_t *s, const UINT8 *x,
                                   UINT16 x_len) {
  // The lengths must agree before memcmp, which reads x_len octets from both sides. A 1-octet X
  // for a sensor with 2-octet values matches no column, even if the numbers are equal.
  if (x_len != s->prop_value_len)
    return -1;
  for (UINT8 i = 0; i < s->num_series; i++)
    if (s->series_columns[i].raw_valuex != NULL &&
        memcmp(s->series_columns[i].raw_valuex, x, x_len) == 0)
      return i;
  return -1;
}

// Writes low octet first, the order used for ids in these messages: 0x0123 becomes 23 01. It
// returns the octets written so that callers can add it to their offset.
static UINT16 put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  return 2;
}

/* A status of the id alone. */
static void sensor_server_send_property_id(tavra_bt_mesh_event_t *p_reply, UINT16 opcode,
                                           UINT16 id) {
  UINT8 buf[2];
  put16(buf, id);
  mesh_server_send_msg(p_reply, opcode, buf, 2);
}

// Sends a Sensor Status as a reply to p_event, or as a new message from the sensor server model
// when p_event is null. A property_id of 0 selects all the element's sensors.
tavra_result_t tavra_bt_mesh_model_sensor_server_data(UINT8 element_idx, UINT16 property_id,
                                                      tavra_bt_mesh_event_t *p_event) {
  const tavra_bt_mesh_core_config_element_t *el = mesh_server_element_config(element_idx);
  const UINT8 num = el == NULL || el->sensors == NULL ? 0 : el->sensors_num;
  // Checks the selected sensors before a message is created, so a bad length sends nothing and
  // releases p_event. The packing below relies on this: it encodes the length minus one, which a
  // length of 0 would break.
  for (UINT8 i = 0; i < num; i++) {
    const tavra_bt_mesh_core_config_sensor_t *s = &el->sensors[i];
    if ((property_id == 0 || s->property_id == property_id) &&
        (s->prop_value_len == 0 || s->prop_value_len > MESH_SENSOR_VALUE_LEN_MAX)) {
      tavra_bt_mesh_release_event(p_event);
      return TAVRA_BADARG;
    }
  }
  tavra_bt_mesh_event_t *p_send =
      p_event != NULL ? tavra_bt_mesh_create_reply_event(p_event)
                      : tavra_bt_mesh_create_event(element_idx, MESH_COMPANY_ID_BT_SIG,
                                                   MESH_MODEL_ID_SENSOR_SRV, 0, 0);
  if (p_send == NULL)
    return TAVRA_BADARG;
  UINT8 buf[SENSOR_MSG_MAX];
  UINT16 len = 0;
  for (UINT8 i = 0; i < num; i++) {
    const tavra_bt_mesh_core_config_sensor_t *s = &el->sensors[i];
    if (property_id != 0 && s->property_id != property_id)
      continue;
    const UINT8 vlen = s->prop_value_len;
    // Format A packs the header into 16 bits: bit 0 clear, length minus one in bits 1 to 4, id in
    // bits 5 to 15. The id must therefore fit in 11 bits. Id 0x004F with a 2-octet value gives 2 +
    // 0x09E0 = 0x09E2, sent as E2 09.
    const BOOLEAN format_a = s->property_id <= 0x07FF && vlen <= 14;
    // Sensors go in whole. The first one that does not fit ends the status, and those after it are
    // left out even if they are shorter.
    if (len + (format_a ? 2 : 3) + vlen > SENSOR_MSG_MAX)
      break;
    if (format_a) {
      len = (UINT16)(len + put16(buf + len, (UINT16)((vlen - 1) * 2 + s->property_id * 32)));
    } else {
      // Format B sets bit 0 and holds the length minus one in the upper seven bits, followed by
      // the full 16-bit id. Id 0x0801 with a 2-octet value gives 03 01 08.
      buf[len++] = (UINT8)((vlen - 1) * 2 + 1);
      len = (UINT16)(len + put16(buf + len, s->property_id));
    }
    // The header has already announced vlen octets, so a sensor without data sends that many
    // zeros; otherwise the receiver would read the next header as this value.
    if (s->data != NULL)
      memcpy(buf + len, s->data, vlen);
    else
      memset(buf + len, 0, vlen);
    len = (UINT16)(len + vlen);
  }
  if (len == 0)
    len = put16(buf, property_id);
  mesh_server_send_msg(p_send, MESH_OPCODE_SENSOR_STATUS, buf, len);
  return TAVRA_BT_SUCCESS;
}

static UINT16 sensor_put_descriptor(UINT8 *p, const tavra_bt_mesh_core_config_sensor_t *s) {
  // The two tolerances are 12 bits each and share three octets. Positive 0x123 and negative 0x456
  // become 23 61 45: the middle octet holds the top four bits of the positive one and, above them,
  // the low four bits of the negative one.
  const tavra_bt_mesh_sensor_config_descriptor_t *d = &s->descriptor;
  put16(p, s->property_id);
  p[2] = (UINT8)d->positive_tolerance;
  p[3] = (UINT8)((d->positive_tolerance >> 8 & 0x0F) | (d->negative_tolerance & 0x0F) << 4);
  p[4] = (UINT8)(d->negative_tolerance >> 4);
  p[5] = d->sampling_function;
  p[6] = d->measurement_period;
  p[7] = d->update_interval;
  return 8;
}

static void sensor_server_process_descriptor_get(tavra_bt_mesh_event_t *p_event,
                                                 const UINT8 *p_data, UINT16 len) {
  // No parameters asks for all descriptors and two octets ask for one sensor; any other length is
  // dropped without a reply.
  if (len != 0 && len != 2) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  UINT8 buf[SENSOR_MSG_MAX];
  UINT16 n = 0;
  if (len == 2) {
    const UINT16 id = (UINT16)(p_data[0] | p_data[1] << 8);
    const tavra_bt_mesh_core_config_sensor_t *s =
        check_if_property_id_exist(p_event->element_idx, id, FALSE);
    // An unknown id is answered with the id alone, so the client can tell the cases apart by
    // length: 2 octets against 8.
    n = s != NULL ? sensor_put_descriptor(buf, s) : put16(buf, id);
  } else {
    const tavra_bt_mesh_core_config_element_t *el =
        mesh_server_element_config(p_event->element_idx);
    // The room for 8 more octets is tested before each descriptor is written, so the list ends on
    // a whole descriptor. An element without sensors sends an empty status.
    for (UINT8 i = 0; el != NULL && el->sensors != NULL && i < el->sensors_num &&
                      n + 8 <= SENSOR_MSG_MAX;
         i++)
      n = (UINT16)(n + sensor_put_descriptor(buf + n, &el->sensors[i]));
  }
  mesh_server_send_msg(tavra_bt_mesh_create_reply_event(p_event),
                       MESH_OPCODE_SENSOR_DESCRIPTOR_STATUS, buf, n);
}

static void sensor_report(mesh_sensor_state_t *p, UINT16 event, void *p_data,
                          tavra_bt_mesh_event_t *p_event) {
  // The event goes to the callback along with the duty to answer or release it; with no callback
  // it has to be released here. The callers pass p_data from their own stack, so the application
  // must copy what it needs after the callback returns.
  if (p->p_parent_report_callback == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  p->p_parent_report_callback(event, p->element_idx, p_data, p_event);
}

static void sensor_server_process_get(mesh_sensor_state_t *p, tavra_bt_mesh_event_t *p_event,
                                      const UINT8 *p_data, UINT16 len) {
  if (len != 0 && len != 2) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // An empty request becomes id 0, which is passed on to the application as a request for all
  // sensors.
  tavra_bt_mesh_sensor_get_t get = {(UINT16)(len == 2 ? p_data[0] | p_data[1] << 8 : 0)};
  if (get.property_id == 0 ||
      check_if_property_id_exist(p_event->element_idx, get.property_id, FALSE) != NULL) {
    // The server does not read the sensor itself. The application can refresh the value first and
    // then answer this event through tavra_bt_mesh_model_sensor_server_data.
    sensor_report(p, TAVRA_BT_MESH_SENSOR_GET, &get, p_event);
    return;
  }
  /* Not configured: the id with an empty value (Format B, length 0x7F). */
  UINT8 buf[3] = {0xFF, (UINT8)get.property_id, (UINT8)(get.property_id >> 8)};
  mesh_server_send_msg(tavra_bt_mesh_create_reply_event(p_event), MESH_OPCODE_SENSOR_STATUS, buf,
                       3);
}

static void sensor_server_process_column_get(mesh_sensor_state_t *p,
                                             tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                             UINT16 len) {
  const UINT16 id = (UINT16)(len >= 2 ? p_data[0] | p_data[1] << 8 : 0);
  // At least one octet of X must follow the id. The upper limit bounds the copy into
  // get.raw_valuex to MESH_SENSOR_RAW_VALUE_MAX octets.
  if (len < 3 || len > 2 + MESH_SENSOR_RAW_VALUE_MAX || id == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT16 x_len = (UINT16)(len - 2);
  const tavra_bt_mesh_core_config_sensor_t *s =
      check_if_property_id_exist(p_event->element_idx, id, TRUE);
  // Only an X that equals a configured column reaches the application, which answers with
  // tavra_bt_mesh_model_sensor_server_column_status_send.
  if (s != NULL && check_series_raw_values(s, p_data + 2, x_len) >= 0) {
    tavra_bt_mesh_sensor_column_get_data_t get;
    memset(&get, 0, sizeof(get));
    get.property_id = id;
    get.prop_value_len = s->prop_value_len;
    memcpy(get.raw_valuex, p_data + 2, x_len);
    sensor_report(p, TAVRA_BT_MESH_SENSOR_COLUMN_GET, &get, p_event);
    return;
  }
  // With no such column the request is echoed: the id and X come back without a width or Y, which
  // tells the client that the column does not exist.
  mesh_server_send_msg(tavra_bt_mesh_create_reply_event(p_event), MESH_OPCODE_SENSOR_COLUMN_STATUS,
                       p_data, len);
}

static void sensor_server_process_series_get(mesh_sensor_state_t *p,
                                             tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                             UINT16 len) {
  const UINT16 id = (UINT16)(len >= 2 ? p_data[0] | p_data[1] << 8 : 0);
  // After the id come either nothing or two X values of equal length, so the total must be even.
  // Each may have up to 12 octets: a length of 6 means two 2-octet values, and 28 would mean 13
  // octets each and is dropped.
  if (len < 2 || (len & 1) || (len - 2) / 2 >= 13 || id == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const tavra_bt_mesh_core_config_sensor_t *s =
      check_if_property_id_exist(p_event->element_idx, id, TRUE);
  if (s != NULL) {
    tavra_bt_mesh_sensor_series_get_data_t get;
    memset(&get, 0, sizeof(get));
    get.property_id = id;
    get.prop_value_len = s->prop_value_len;
    get.end_index = 0xFF;
    const UINT16 x_len = (UINT16)((len - 2) / 2);
    // Without a range the whole series is meant, shown to the application as indexes 0 to 0xFF.
    int start = 0, end = 0xFF;
    if (x_len != 0) {
      // Both ends are turned into column indexes and must equal a configured raw X; values between
      // columns are not rounded. With columns at 10, 20 and 30, a range of 10 to 30 gives 0 and 2,
      // while 10 to 25 gives -1 for the end.
      start = check_series_raw_values(s, p_data + 2, x_len);
      end = check_series_raw_values(s, p_data + 2 + x_len, x_len);
      memcpy(get.raw_valuex1, p_data + 2, x_len);
      memcpy(get.raw_valuex2, p_data + 2 + x_len, x_len);
    }
    if (start >= 0 && end >= 0) {
      get.start_index = (UINT8)start;
      get.end_index = (UINT8)end;
      sensor_report(p, TAVRA_BT_MESH_SENSOR_SERIES_GET, &get, p_event);
      return;
    }
  }
  // Reached when the sensor has no series or an end of the range matches no column; the id alone
  // says there is nothing to return.
  sensor_server_send_property_id(tavra_bt_mesh_create_reply_event(p_event),
                                 MESH_OPCODE_SENSOR_SERIES_STATUS, id);
}

static void sensor_server_process_settings_get(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                               UINT16 len) {
  // A wrong length is folded into id 0, so the one test below rejects both. The other processing
  // functions use the same pattern.
  const UINT16 id = (UINT16)(len == 2 ? p_data[0] | p_data[1] << 8 : 0);
  if (id == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  UINT8 buf[SENSOR_MSG_MAX];
  UINT16 n = put16(buf, id);
  const tavra_bt_mesh_core_config_sensor_t *s =
      check_if_property_id_exist(p_event->element_idx, id, FALSE);
  // An unknown sensor, or one without settings, leaves just the sensor id in the status. The list
  // stops before an id that would not fit.
  for (UINT8 i = 0; s != NULL && s->settings != NULL && i < s->num_settings &&
                    n + 2 <= SENSOR_MSG_MAX;
       i++)
    n = (UINT16)(n + put16(buf + n, s->settings[i].setting_property_id));
  mesh_server_send_msg(tavra_bt_mesh_create_reply_event(p_event),
                       MESH_OPCODE_SENSOR_SETTINGS_STATUS, buf, n);
}

/* Setting Status: the ids, then, for a setting that exists, its access (with_access) and, when
 * readable, its value (with_value). */
static void sensor_setting_send(tavra_bt_mesh_event_t *p_send, UINT8 element_idx, UINT16 id,
                                UINT16 setting_id, BOOLEAN with_access, BOOLEAN with_value) {
  // The two ids and the access octet take 5; the other 255 are room for the value.
  UINT8 buf[5 + 255];
  UINT16 n = put16(buf, id);
  n = (UINT16)(n + put16(buf + n, setting_id));
  const tavra_bt_mesh_sensor_config_setting_t *set =
      check_if_setting_id_exist(check_if_property_id_exist(element_idx, id, FALSE), setting_id);
  if (set != NULL && with_access) {
    buf[n++] = set->access;
    // Bit 0 of access marks the setting as readable, so 1 and 3 send the value and an access
    // without that bit sends only the access octet.
    if (with_value && (set->access & 1) && set->val != NULL) {
      memcpy(buf + n, set->val, set->value_len);
      n = (UINT16)(n + set->value_len);
    }
  }
  mesh_server_send_msg(p_send, MESH_OPCODE_SENSOR_SETTING_STATUS, buf, n);
}

void tavra_bt_mesh_model_sensor_server_setting_status_send(tavra_bt_mesh_event_t *p_event,
                                                           UINT16 property_id,
                                                           UINT16 setting_property_id) {
  // The event is sent as it is, unlike in the column and series senders, which create the reply
  // themselves. A caller answering a request must pass an event from
  // tavra_bt_mesh_create_reply_event.
  sensor_setting_send(p_event, p_event->element_idx, property_id, setting_property_id, TRUE, TRUE);
}

static void sensor_server_process_setting_get(tavra_bt_mesh_event_t *p_event,
                                              const UINT8 *p_data, UINT16 len) {
  const UINT16 id = (UINT16)(len == 4 ? p_data[0] | p_data[1] << 8 : 0);
  const UINT16 setting_id = (UINT16)(len == 4 ? p_data[2] | p_data[3] << 8 : 0);
  if (id == 0 || setting_id == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  tavra_bt_mesh_model_sensor_server_setting_status_send(tavra_bt_mesh_create_reply_event(p_event),
                                                        id, setting_id);
}

static void sensor_server_process_setting_set(mesh_sensor_state_t *p,
                                              tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                              UINT16 len) {
  // More than 4 octets are required, so at least one octet of value follows the two ids.
  const UINT16 id = (UINT16)(len > 4 ? p_data[0] | p_data[1] << 8 : 0);
  const UINT16 setting_id = (UINT16)(len > 4 ? p_data[2] | p_data[3] << 8 : 0);
  if (id == 0 || setting_id == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // Copied now because the event is used up by the reply or the release below, while the
  // publication and the callback still need the element.
  const UINT8 element_idx = p_event->element_idx;
  const tavra_bt_mesh_sensor_config_setting_t *set =
      check_if_setting_id_exist(check_if_property_id_exist(element_idx, id, FALSE), setting_id);
  const UINT8 access = set == NULL ? 0 : set->access;
  // Only access 3, readable and writable, lets the value change. It also means the lookup
  // succeeded, so the element and its sensors are known to be non-null in the loop below.
  if (access == 3) {
    const UINT16 value_len = (UINT16)(len - 4);
    tavra_bt_mesh_core_config_element_t *el = mesh_server_element_config(element_idx);
    // Goes through all sensors instead of stopping at the first match, so entries that share the
    // property id keep the same setting value.
    for (UINT8 i = 0; i < el->sensors_num; i++) {
      tavra_bt_mesh_core_config_sensor_t *s = &el->sensors[i];
      if (s->property_id != id || s->settings == NULL)
        continue;
      // The length must equal the stored one, since val has room for value_len octets and the
      // status sends that many.
      for (UINT8 j = 0; j < s->num_settings; j++)
        if (s->settings[j].setting_property_id == setting_id &&
            s->settings[j].value_len == value_len && s->settings[j].val != NULL)
          memcpy(s->settings[j].val, p_data + 4, value_len);
    }
  }
  // The reply follows the write and so carries the stored value. Access 3 returns ids, access and
  // value; access 1 returns ids and access, showing that the setting is read-only; an unknown
  // setting returns just the ids.
  if (p_event->reply)
    sensor_setting_send(tavra_bt_mesh_create_reply_event(p_event), element_idx, id, setting_id,
                        access == 1 || access == 3, access == 3);
  else
    tavra_bt_mesh_release_event(p_event);
  // A writable setting is also published from the setup server as a separate message, whether or
  // not the client wanted a reply, and the application is told last.
  if (access == 3) {
    tavra_bt_mesh_event_t *p_pub = tavra_bt_mesh_create_event(
        element_idx, MESH_COMPANY_ID_BT_SIG, MESH_MODEL_ID_SENSOR_SETUP_SRV, 0, 0);
    if (p_pub != NULL)
      sensor_setting_send(p_pub, element_idx, id, setting_id, TRUE, TRUE);
    if (p->p_parent_config_change_callback != NULL)
      p->p_parent_config_change_callback(element_idx, TAVRA_BT_MESH_SENSOR_SETTING_CHANGED, id,
                                         setting_id);
  }
}

// Low octet first: 0x1234 with n of 2 becomes 34 12. n must not exceed 4, as a 32-bit value cannot
// be shifted by 32 or more.
static UINT16 put_le(UINT8 *p, UINT32 v, UINT8 n) {
  for (UINT8 i = 0; i < n; i++)
    p[i] = (UINT8)(v >> (8 * i));
  return n;
}

// Reads what put_le writes, starting from the last octet: 34 12 gives 0x1234. The index is signed
// so that the loop can end below zero.
static UINT32 get_le(const UINT8 *p, UINT8 n) {
  UINT32 v = 0;
  for (int i = n - 1; i >= 0; i--)
    v = v << 8 | p[i];
  return v;
}

/* The cadence of a sensor whose values fit its 32-bit fields. */
static BOOLEAN sensor_has_cadence(const tavra_bt_mesh_core_config_sensor_t *s) {
  // A sensor with longer values is treated as having no cadence: a Get returns its id alone and a
  // Set is dropped. This also keeps n within range for put_le and get_le.
  return s != NULL && s->prop_value_len <= MESH_SENSOR_CADENCE_VALUE_MAX;
}

static void sensor_server_cadence_status_send(tavra_bt_mesh_event_t *p_send, UINT8 element_idx,
                                              UINT16 id) {
  // Largest case, 20 octets: id, type and divisor, two 4-octet deltas, the minimum interval, and
  // two 4-octet limits.
  UINT8 buf[2 + 1 + 2 * 4 + 1 + 2 * 4];
  UINT16 n = put16(buf, id);
  const tavra_bt_mesh_core_config_sensor_t *s = check_if_property_id_exist(element_idx, id, FALSE);
  if (sensor_has_cadence(s)) {
    const tavra_bt_mesh_sensor_config_cadence_t *c = &s->cadence;
    const UINT8 vl = s->prop_value_len;
    // Deltas given as a percentage always take 2 octets; otherwise they have the width of the
    // sensor's value. The Set below uses the same rule.
    const UINT8 dl = c->trigger_type_percentage ? 2 : vl;
    // The divisor and the interval are stored as plain numbers but travel as logarithms. Bit 7
    // here is the trigger type, so a divisor logarithm of 3 with percentage deltas gives 0x83.
    buf[n++] = (UINT8)((uint32_to_log(c->fast_cadence_period_divisor) & 0x7F) |
                       (c->trigger_type_percentage ? 0x80 : 0));
    n = (UINT16)(n + put_le(buf + n, c->trigger_delta_down, dl));
    n = (UINT16)(n + put_le(buf + n, c->trigger_delta_up, dl));
    buf[n++] = uint32_to_log(c->min_interval);
    n = (UINT16)(n + put_le(buf + n, c->fast_cadence_low, vl));
    n = (UINT16)(n + put_le(buf + n, c->fast_cadence_high, vl));
  }
  mesh_server_send_msg(p_send, MESH_OPCODE_SENSOR_CADENCE_STATUS, buf, n);
}

static void sensor_server_process_cadence_get(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                              UINT16 len) {
  const UINT16 id = (UINT16)(len == 2 ? p_data[0] | p_data[1] << 8 : 0);
  if (id == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  sensor_server_cadence_status_send(tavra_bt_mesh_create_reply_event(p_event),
                                    p_event->element_idx, id);
}

/* The largest minimum-interval exponent a Cadence Set may carry (2^26 ms). */
#define SENSOR_MIN_INTERVAL_LOG_MAX 26
// The divisor is stored in 16 bits: 2^15 = 32768 still fits, while 2^16 would be cut to 0.
#define SENSOR_DIVISOR_LOG_MAX 15

static void sensor_server_process_cadence_set(mesh_sensor_state_t *p,
                                              tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                              UINT16 len) {
  const UINT16 id = (UINT16)(len >= 2 ? p_data[0] | p_data[1] << 8 : 0);
  if (id == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 element_idx = p_event->element_idx;
  tavra_bt_mesh_core_config_sensor_t *s = check_if_property_id_exist(element_idx, id, FALSE);
  // An acknowledged Set for an unknown sensor is answered with the id alone; an unacknowledged one
  // is just released.
  if (s == NULL) {
    if (p_event->reply)
      sensor_server_send_property_id(tavra_bt_mesh_create_reply_event(p_event),
                                     MESH_OPCODE_SENSOR_CADENCE_STATUS, id);
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 vl = s->prop_value_len;
  const BOOLEAN percentage = len > 2 && (p_data[2] & 0x80) != 0;
  const UINT8 dl = percentage ? 2 : vl;
  // The length follows from the value width and the delta type. 2-octet values with value deltas
  // need 2+1+4+1+4 = 12 octets; 1-octet values with percentage deltas need 2+1+4+1+2 = 10.
  const UINT16 want = (UINT16)(2 + 1 + 2 * dl + 1 + 2 * vl);
  // The order matters: the exact length is tested before p_data is read at the divisor and at 3 +
  // 2 * dl, the minimum interval. All checks come before the first write, so a rejected message
  // leaves the cadence unchanged.
  if (!sensor_has_cadence(s) || len != want || (p_data[2] & 0x7F) > SENSOR_DIVISOR_LOG_MAX ||
      p_data[3 + 2 * dl] > SENSOR_MIN_INTERVAL_LOG_MAX) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  tavra_bt_mesh_sensor_config_cadence_t *c = &s->cadence;
  // q steps through the fields in the order sensor_server_cadence_status_send writes them; a
  // change to one layout must be made in the other.
  const UINT8 *q = p_data + 2;
  c->trigger_type_percentage = percentage;
  c->fast_cadence_period_divisor = (UINT16)uint32_from_log(q[0] & 0x7F);
  q++;
  c->trigger_delta_down = get_le(q, dl);
  q += dl;
  c->trigger_delta_up = get_le(q, dl);
  q += dl;
  c->min_interval = uint32_from_log(q[0]);
  q++;
  c->fast_cadence_low = get_le(q, vl);
  q += vl;
  c->fast_cadence_high = get_le(q, vl);
  // Replying after the fields are stored lets the status show the new cadence. The publication
  // that follows is built from the same stored values.
  if (p_event->reply)
    sensor_server_cadence_status_send(tavra_bt_mesh_create_reply_event(p_event), element_idx, id);
  else
    tavra_bt_mesh_release_event(p_event);
  tavra_bt_mesh_event_t *p_pub = tavra_bt_mesh_create_event(
      element_idx, MESH_COMPANY_ID_BT_SIG, MESH_MODEL_ID_SENSOR_SETUP_SRV, 0, 0);
  if (p_pub != NULL)
    sensor_server_cadence_status_send(p_pub, element_idx, id);
  // A cadence has no setting id, so 0 is passed in its place.
  if (p->p_parent_config_change_callback != NULL)
    p->p_parent_config_change_callback(element_idx, TAVRA_BT_MESH_SENSOR_CADENCE_CHANGED, id, 0);
}

void tavra_bt_mesh_model_sensor_server_column_status_send(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_sensor_column_status_data_t *p_data) {
  UINT8 buf[2 + 3 * MESH_SENSOR_RAW_VALUE_MAX];
  UINT16 n = put16(buf, p_data->property_id);
  // The length comes from the application and is cut to the size the buffer was planned for, so
  // the three copies stay inside it.
  const UINT8 vl = p_data->prop_value_len > MESH_SENSOR_RAW_VALUE_MAX ? MESH_SENSOR_RAW_VALUE_MAX
                                                                      : p_data->prop_value_len;
  // X, width and Y follow the id, each vl octets long. With vl of 2 they start at offsets 2, 4 and
  // 6, and the message is 8 octets.
  memcpy(buf + n, p_data->column_data.raw_valuex, vl);
  memcpy(buf + n + vl, p_data->column_data.column_width, vl);
  memcpy(buf + n + 2 * vl, p_data->column_data.raw_valuey, vl);
  n = (UINT16)(n + 3 * vl);
  mesh_server_send_msg(tavra_bt_mesh_create_reply_event(p_event), MESH_OPCODE_SENSOR_COLUMN_STATUS,
                       buf, n);
}

void tavra_bt_mesh_model_sensor_server_series_status_send(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_sensor_series_status_data_t *p_data) {
  UINT8 buf[2 + MESH_SENSOR_SERIES_COLUMNS_MAX * 3 * MESH_SENSOR_RAW_VALUE_MAX];
  UINT16 n = put16(buf, p_data->property_id);
  const UINT8 vl = p_data->prop_value_len > MESH_SENSOR_RAW_VALUE_MAX ? MESH_SENSOR_RAW_VALUE_MAX
                                                                      : p_data->prop_value_len;
  // Columns beyond MESH_SENSOR_SERIES_COLUMNS_MAX are left out, as the buffer has no room for
  // them. Three columns of 1-octet values give 2 + 3 * 3 = 11 octets; with no columns the id goes
  // out alone.
  for (UINT8 i = 0; i < p_data->no_of_columns && i < MESH_SENSOR_SERIES_COLUMNS_MAX; i++) {
    const tavra_bt_mesh_sensor_column_data_t *c = &p_data->column_list[i];
    memcpy(buf + n, c->raw_valuex, vl);
    memcpy(buf + n + vl, c->column_width, vl);
    memcpy(buf + n + 2 * vl, c->raw_valuey, vl);
    n = (UINT16)(n + 3 * vl);
  }
  mesh_server_send_msg(tavra_bt_mesh_create_reply_event(p_event), MESH_OPCODE_SENSOR_SERIES_STATUS,
                       buf, n);
}

tavra_bool_t tavra_bt_mesh_model_sensor_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                               const UINT8 *p_data,
                                                               UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  // Model id 0xFFFF only asks whether the opcode belongs to this model: nothing is processed and
  // the event is not released. The range test depends on the opcodes from Descriptor Get to Series
  // Get being numbered in sequence.
  if (p_event->model_id == 0xFFFF)
    return op >= MESH_OPCODE_SENSOR_DESCRIPTOR_GET && op <= MESH_OPCODE_SENSOR_SERIES_GET;
  mesh_sensor_state_t *p = sensor_find_state(p_event->element_idx);
  if (p == NULL)
    return FALSE;
  // TRUE means the event has been taken over and the caller must not use it again; on FALSE it has
  // been neither answered nor released.
  switch (op) {
    case MESH_OPCODE_SENSOR_DESCRIPTOR_GET:
      sensor_server_process_descriptor_get(p_event, p_data, data_len);
      return TRUE;
    case MESH_OPCODE_SENSOR_GET:
    // A local get takes the same path as a Sensor Get from the network, so the application sees
    // the same report event for both.
    case MESH_OPCODE_LOCAL_GET:
      sensor_server_process_get(p, p_event, p_data, data_len);
      return TRUE;
    case MESH_OPCODE_SENSOR_COLUMN_GET:
      sensor_server_process_column_get(p, p_event, p_data, data_len);
      return TRUE;
    case MESH_OPCODE_SENSOR_SERIES_GET:
      sensor_server_process_series_get(p, p_event, p_data, data_len);
      return TRUE;
    case MESH_OPCODE_SENSOR_SETTINGS_GET:
      sensor_server_process_settings_get(p_event, p_data, data_len);
      return TRUE;
    default:
      return FALSE;
  }
}

tavra_bool_t tavra_bt_mesh_model_sensor_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  // Serves both the opcode query and the filter below. The default case of the switch relies on
  // it, so an opcode added here needs a case of its own, or it would be handled as a Setting Set.
  const BOOLEAN own = op == MESH_OPCODE_SENSOR_CADENCE_GET || op == MESH_OPCODE_SENSOR_CADENCE_SET ||
                      op == MESH_OPCODE_SENSOR_CADENCE_SET_UNACKED ||
                      op == MESH_OPCODE_SENSOR_SETTINGS_GET || op == MESH_OPCODE_SENSOR_SETTING_GET ||
                      op == MESH_OPCODE_SENSOR_SETTING_SET ||
                      op == MESH_OPCODE_SENSOR_SETTING_SET_UNACKED;
  if (p_event->model_id == 0xFFFF)
    return own;
  mesh_sensor_state_t *p = sensor_find_state(p_event->element_idx);
  if (p == NULL || !own)
    return FALSE;
  switch (op) {
    case MESH_OPCODE_SENSOR_CADENCE_GET:
      sensor_server_process_cadence_get(p_event, p_data, data_len);
      break;
    case MESH_OPCODE_SENSOR_CADENCE_SET:
    case MESH_OPCODE_SENSOR_CADENCE_SET_UNACKED:
      // The acknowledged and unacknowledged forms share one function, which uses this flag to
      // choose between replying and releasing, so it must be set before the call.
      p_event->reply = op == MESH_OPCODE_SENSOR_CADENCE_SET;
      sensor_server_process_cadence_set(p, p_event, p_data, data_len);
      break;
    case MESH_OPCODE_SENSOR_SETTINGS_GET:
      sensor_server_process_settings_get(p_event, p_data, data_len);
      break;
    case MESH_OPCODE_SENSOR_SETTING_GET:
      sensor_server_process_setting_get(p_event, p_data, data_len);
      break;
    // With the filter above, only the two Setting Set opcodes can get here.
    default:
      p_event->reply = op == MESH_OPCODE_SENSOR_SETTING_SET;
      sensor_server_process_setting_set(p, p_event, p_data, data_len);
      break;
  }
  return TRUE;
}
