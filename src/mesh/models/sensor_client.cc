/* The sensor client (mesh_model_clients.h): requests to remote sensor servers, and their
 * descriptors, marshalled values, columns, series, cadences and settings decoded. Value lengths
 * the messages do not carry come from the element's own property table. */
#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/models/mesh_model_client_int.h"

// Packs sensor requests for sending and turns incoming status messages into records for a callback
// registered per element. The send functions build the payload on the stack and give it to mc_send
// together with the event. In the other direction, the message handler picks a decoder by opcode;
// the decoder checks the length, fills a record and passes it to sensor_report. Request
// bookkeeping lives in the shared sensor_client, whose completion callback takes finished requests
// out of the queue. An element has to be initialized before its callback can be reached.
static void sensor_client_send_complete_callback(tavra_bt_mesh_event_t *p_event);
static mesh_model_client_t sensor_client = {"sensor_client", sensor_client_send_complete_callback};
/* One callback per element, beside the states. */
static tavra_bt_mesh_sensor_client_callback_t *sensor_callbacks;

// NULL covers both a missing array and an element without state, so callers need a single test.
// The state is checked before the element index is used on the array.
static tavra_bt_mesh_sensor_client_callback_t sensor_callback(UINT8 element_idx) {
  if (sensor_callbacks == NULL || mc_state(&sensor_client, element_idx) == NULL)
    return NULL;
  return sensor_callbacks[element_idx];
}

void tavra_bt_mesh_model_sensor_client_init(UINT8 element_idx,
                                            tavra_bt_mesh_sensor_client_callback_t callback,
                                            tavra_bool_t is_provisioned) {
  mc_init_element(&sensor_client, element_idx, NULL);
  if (sensor_client.p_states == NULL)
    return;
  // One array serves all elements. It is allocated once and kept; later calls just fill in their
  // own slot.
  if (sensor_callbacks == NULL)
    sensor_callbacks = (tavra_bt_mesh_sensor_client_callback_t *)tavra_memory_permanent_allocate(
        (UINT16)(sensor_client.count * sizeof(tavra_bt_mesh_sensor_client_callback_t)));
  if (sensor_callbacks != NULL && element_idx < sensor_client.count)
    sensor_callbacks[element_idx] = callback;
}

/* The end of a request: out of the queue, reported with the request's source, and released.
 * The request's context goes with event 255 as its record, so that the application can tell
 * which request ended and how. */
static void sensor_client_send_complete_callback(tavra_bt_mesh_event_t *p_event) {
  // With tx_status 0 the event is left as it is, neither unlinked nor released.
  if (p_event == NULL || p_event->tx_status == 0)
    return;
  mesh_model_client_state_t *s = mc_state(&sensor_client, p_event->element_idx);
  // Unlinked before the release, or the queue would keep a pointer to a released event. The
  // callback runs in between because it receives the event as its record, and it must not keep
  // that pointer.
  if (s != NULL)
    mc_unlink(&s->p_out_event, p_event);
  tavra_bt_mesh_sensor_client_callback_t cb = sensor_callback(p_event->element_idx);
  if (cb != NULL)
    cb(p_event->element_idx, p_event->src, MESH_MODEL_CLIENT_EVT_TX_COMPLETE, p_event);
  tavra_bt_mesh_release_event(p_event);
}

/* ---- requests ---- */

static UINT8 sensor_len(UINT8 n) {
  // Caps a length at the size of the raw value buffers, so longer values are cut.
  return n < MESH_SENSOR_RAW_VALUE_MAX ? n : MESH_SENSOR_RAW_VALUE_MAX;
}

/* A request of a property id (left out when 0 and `optional`). */
static tavra_result_t sensor_send_id(tavra_bt_mesh_event_t *e, UINT16 opcode,
                                     const tavra_bt_mesh_sensor_get_t *d, BOOLEAN optional) {
  UINT8 buf[2];
  // With optional set, NULL or id 0 sends an empty get, which in mesh asks for all of the server's
  // sensors. Without it, id 0 is sent as given.
  const BOOLEAN with_id = d != NULL && !(optional && d->property_id == 0);
  if (with_id)
    mc_put16(buf, d->property_id);
  return mc_send(&sensor_client, e, opcode, with_id ? buf : NULL, with_id ? 2 : 0);
}

tavra_result_t tavra_bt_mesh_model_sensor_client_descriptor_send_get(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_sensor_descriptor_get_t *d) {
  return sensor_send_id(e, 0x8230, d, TRUE);
}

tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_send_get(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_sensor_get_t *d) {
  return sensor_send_id(e, 0x8231, d, TRUE);
}

tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_settings_send_get(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_sensor_get_t *d) {
  // This request has no form without a property id, so NULL is refused instead of being sent
  // empty.
  return d == NULL ? mc_refuse(e) : sensor_send_id(e, 0x8235, d, FALSE);
}

tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_cadence_send_get(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_sensor_get_t *d) {
  return d == NULL ? mc_refuse(e) : sensor_send_id(e, 0x8234, d, FALSE);
}

tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_column_send_get(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_sensor_column_get_data_t *d) {
  if (d == NULL)
    return mc_refuse(e);
  UINT8 buf[2 + MESH_SENSOR_RAW_VALUE_MAX];
  const UINT8 n = sensor_len(d->prop_value_len);
  mc_put16(buf, d->property_id);
  memcpy(buf + 2, d->raw_valuex, n);
  return mc_send(&sensor_client, e, 0x8232, buf, (UINT16)(2 + n));
}

tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_series_send_get(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_sensor_series_get_data_t *d) {
  if (d == NULL)
    return mc_refuse(e);
  UINT8 buf[2 + 2 * MESH_SENSOR_RAW_VALUE_MAX];
  UINT8 *p = mc_put16(buf, d->property_id);
  const UINT8 n = sensor_len(d->prop_value_len);
  // The full span, start 0 and end 0xFF, is expressed by leaving the range out. The indexes are
  // not sent themselves; the two raw values are. With n = 2 the payload is 2 + 2 * 2 = 6 bytes.
  if ((d->start_index != 0 || d->end_index != 0xFF) && n != 0) {
    memcpy(p, d->raw_valuex1, n);
    memcpy(p + n, d->raw_valuex2, n);
    p += 2 * n;
  }
  return mc_send(&sensor_client, e, 0x8233, buf, (UINT16)(p - buf));
}

tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_setting_send_get(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_sensor_setting_get_data_t *d) {
  if (d == NULL)
    return mc_refuse(e);
  UINT8 buf[4];
  // mc_put16 returns the position behind what it wrote, so the nested call places the two ids one
  // after the other.
  mc_put16(mc_put16(buf, d->property_id), d->setting_property_id);
  return mc_send(&sensor_client, e, 0x8236, buf, 4);
}

tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_setting_send_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_sensor_setting_set_data_t *d) {
  // The event is checked first because both mc_refuse and mc_opcode are handed it.
  if (e == NULL)
    return TAVRA_BT_ERROR;
  if (d == NULL)
    return mc_refuse(e);
  UINT8 buf[4 + MESH_SENSOR_RAW_VALUE_MAX];
  const UINT8 n = sensor_len(d->prop_value_len);
  UINT8 *p = mc_put16(mc_put16(buf, d->property_id), d->setting_property_id);
  memcpy(p, d->setting_raw_val, n);
  return mc_send(&sensor_client, e, mc_opcode(e, 0x59, 0x5A), buf, (UINT16)(4 + n));
}

/* The cadence fields are 32-bit values: a value length above 4 cannot be expressed and is
 * refused like an out-of-range divisor or interval. */
tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_cadence_send_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_sensor_cadence_set_data_t *d) {
  if (e == NULL)
    return TAVRA_BT_ERROR;
  if (d == NULL)
    return mc_refuse(e);
  const tavra_bt_mesh_sensor_cadence_t *c = &d->cadence_data;
  // Divisor and interval travel as powers of two, so the limits are exponents: 32768 is 2 to the
  // 15th, and the interval may reach 2 to the 26th.
  if (c->fast_cadence_period_divisor > 32768 || c->min_interval > (1u << 26) ||
      d->prop_value_len > 4) {
    tavra_bt_mesh_release_event(e);
    return TAVRA_BADARG;
  }
  const UINT8 n = d->prop_value_len;
  // With trigger_type set, the deltas are 16-bit percentages whatever the property; otherwise they
  // are as wide as the property's value.
  const UINT8 w = c->trigger_type ? 2 : n;
  // Room for the widest case, w = n = 4: 2 for the id, 1 for the divisor, 8 for the deltas, 1 for
  // the interval and 8 for the range make 20 bytes.
  UINT8 buf[4 + 2 * 4 + 2 * 4];
  UINT8 *p = mc_put16(buf, d->property_id);
  *p++ = (UINT8)(uint32_to_log(c->fast_cadence_period_divisor) | (c->trigger_type ? 0x80 : 0));
  p = mc_put_le(p, c->trigger_delta_down, w);
  p = mc_put_le(p, c->trigger_delta_up, w);
  *p++ = uint32_to_log(c->min_interval);
  p = mc_put_le(p, c->fast_cadence_low, n);
  p = mc_put_le(p, c->fast_cadence_high, n);
  return mc_send(&sensor_client, e, mc_opcode(e, 0x55, 0x56), buf, (UINT16)(p - buf));
}

/* ---- statuses ---- */

/* The value length of a property of the element's own table; 0 when it has none. */
static UINT8 sensor_prop_len(UINT8 element_idx, UINT16 property_id, BOOLEAN *p_found) {
  *p_found = FALSE;
  if (mesh_core_config == NULL || mesh_core_config->elements == NULL ||
      element_idx >= mesh_core_config->elements_num)
    return 0;
  const tavra_bt_mesh_core_config_element_t *el = &mesh_core_config->elements[element_idx];
  // The found flag lets a caller tell a listed property of length 0 from one that is not in the
  // table.
  for (UINT8 i = 0; el->properties != NULL && i < el->properties_num; i++) {
    if (el->properties[i].id == property_id) {
      *p_found = TRUE;
      return el->properties[i].max_len;
    }
  }
  return 0;
}

// The decoders pass a record on their own stack, so the callback must copy what it wants to keep.
static void sensor_report(const tavra_bt_mesh_event_t *e, UINT16 event, void *p_record) {
  tavra_bt_mesh_sensor_client_callback_t cb = sensor_callback(e->element_idx);
  if (cb != NULL)
    cb(e->element_idx, e->src, event, p_record);
}

static void sensor_descriptor_status(const tavra_bt_mesh_event_t *e, const UINT8 *p, UINT16 len) {
  tavra_bt_mesh_sensor_descriptor_status_data_t r;
  memset(&r, 0, sizeof(r));
  // A bare property id is the answer for a property the server has no descriptor for. Otherwise a
  // descriptor takes 8 bytes, and other lengths are dropped.
  if (len == 2) {
    r.num_descriptors = 1;
    r.descriptor_list[0].property_id = mc_get16(p);
  } else if (len != 0 && len % 8 == 0) {
    const UINT16 n = len / 8;
    r.num_descriptors = (UINT8)(n < MESH_SENSOR_LIST_MAX ? n : MESH_SENSOR_LIST_MAX);
    for (UINT8 i = 0; i < r.num_descriptors; i++, p += 8) {
      tavra_bt_mesh_sensor_descriptor_data_t *d = &r.descriptor_list[i];
      d->property_id = mc_get16(p);
      // Two 12-bit tolerances share three bytes: 0x34, 0x12, 0xAB give 0x234 for the positive and
      // 0xAB1 for the negative one.
      d->positive_tolerance = (UINT16)(p[2] | ((p[3] & 0x0F) << 8));
      d->negative_tolerance = (UINT16)((p[3] >> 4) | (p[4] << 4));
      d->sampling_function = p[5];
      d->measurement_period = p[6];
      d->update_interval = p[7];
    }
  } else {
    return;
  }
  sensor_report(e, MESH_SENSOR_CLIENT_DESCRIPTOR_STATUS, &r);
}

/* Marshalled entries, one event each. An entry whose value runs past the message ends the
 * walk without an event. */
static void sensor_data_status(const tavra_bt_mesh_event_t *e, const UINT8 *p, UINT16 len) {
  UINT16 i = 0;
  while (len - i >= 2) {
    UINT16 hdr, vlen, pid;
    // Bit 0 selects the header form. Clear means two bytes with 4 bits of length less one and an
    // 11-bit id: 0x42, 0x0A is 0x0A42, so length 2 and property 0x52. Set means three bytes with 7
    // bits of length less one and a 16-bit id.
    if ((p[i] & 0x01) == 0) {
      const UINT16 h = mc_get16(p + i);
      hdr = 2;
      vlen = (UINT16)(((h >> 1) & 0x0F) + 1);
      pid = (UINT16)(h >> 5);
    } else {
      if (len - i < 3)
        break;
      hdr = 3;
      vlen = (UINT16)(((p[i] >> 1) & 0x7F) + 1);
      pid = mc_get16(p + i + 1);
    }
    if ((UINT32)i + hdr + vlen > len)
      break;
    tavra_bt_mesh_sensor_status_data_t r;
    memset(&r, 0, sizeof(r));
    r.property_id = pid;
    r.prop_value_len = sensor_len((UINT8)(vlen > 0xFF ? 0xFF : vlen));
    memcpy(r.raw_value, p + i + hdr, r.prop_value_len);
    sensor_report(e, MESH_SENSOR_CLIENT_STATUS, &r);
    // Steps over the full length in the message, even when the reported value was cut, so that the
    // next header is read from the right place.
    i = (UINT16)(i + hdr + vlen);
  }
}

static void sensor_column_status(const tavra_bt_mesh_event_t *e, const UINT8 *p, UINT16 len) {
  tavra_bt_mesh_sensor_column_status_data_t r;
  memset(&r, 0, sizeof(r));
  r.property_id = mc_get16(p);
  BOOLEAN found;
  const UINT8 l = sensor_prop_len(e->element_idx, r.property_id, &found);
  // l is the length in the message and gives the offsets; n is what fits the record and limits the
  // copies. They differ when a property is longer than the raw value buffer.
  const UINT8 n = sensor_len(l);
  r.prop_value_len = n;
  // The length tells the forms apart. With l = 2, 2 bytes mean no column, 4 bytes the x value
  // alone, and 8 bytes x, width and y. Other lengths, or a property missing from the table,
  // produce no event.
  if (len == 2) {
    r.is_column_present = 0;
  } else if (found && l != 0 && len == 2 + l) {
    r.is_column_present = 1;
    memcpy(r.column_data.raw_valuex, p + 2, n);
  } else if (found && l != 0 && len == 2 + 3 * l) {
    r.is_column_present = 1;
    memcpy(r.column_data.raw_valuex, p + 2, n);
    memcpy(r.column_data.column_width, p + 2 + l, n);
    memcpy(r.column_data.raw_valuey, p + 2 + 2 * l, n);
  } else {
    return;
  }
  sensor_report(e, MESH_SENSOR_CLIENT_COLUMN_STATUS, &r);
}

static void sensor_series_status(const tavra_bt_mesh_event_t *e, const UINT8 *p, UINT16 len) {
  tavra_bt_mesh_sensor_series_status_data_t r;
  memset(&r, 0, sizeof(r));
  r.property_id = mc_get16(p);
  BOOLEAN found;
  const UINT8 l = sensor_prop_len(e->element_idx, r.property_id, &found);
  const UINT8 n = sensor_len(l);
  r.prop_value_len = n;
  if (len != 2) {
    // The tests for a missing or zero length come first and keep the modulo from dividing by 0.
    // With l = 2, a message of 14 bytes holds 12 / 6 = 2 columns.
    if (!found || l == 0 || (len - 2) % (3 * l) != 0)
      return;
    const UINT16 cols = (UINT16)((len - 2) / (3 * l));
    // Columns beyond the size of the list are left out, and the rest are still reported.
    r.no_of_columns = (UINT8)(cols < MESH_SENSOR_LIST_MAX ? cols : MESH_SENSOR_LIST_MAX);
    for (UINT8 c = 0; c < r.no_of_columns; c++) {
      const UINT8 *q = p + 2 + (UINT32)c * 3 * l;
      memcpy(r.column_list[c].raw_valuex, q, n);
      memcpy(r.column_list[c].column_width, q + l, n);
      memcpy(r.column_list[c].raw_valuey, q + 2 * l, n);
    }
  }
  sensor_report(e, MESH_SENSOR_CLIENT_SERIES_STATUS, &r);
}

/* Cadence: the value length follows from the message's length; every field must lie inside
 * it. */
static void sensor_cadence_status(const tavra_bt_mesh_event_t *e, const UINT8 *p, UINT16 len) {
  tavra_bt_mesh_sensor_cadence_status_data_t r;
  memset(&r, 0, sizeof(r));
  r.property_id = mc_get16(p);
  // A message with just the id is reported too, with is_data_present left at 0.
  if (len > 2) {
    const int R = len - 3;
    const BOOLEAN pct = (p[2] & 0x80) != 0;
    // After the id and the divisor byte, R bytes hold two deltas, the interval and two range
    // values: 2 * w + 1 + 2 * l. For value triggers w equals l, so R = 9 gives (9 - 1) / 4 = 2;
    // for percentages w is 2, so R = 9 gives (9 - 5) / 2 = 2.
    const int l = pct ? (R - 5) / 2 : (R - 1) / 4;
    const int w = pct ? 2 : l;
    // Division rounds toward zero, so a short message can still yield l = 0. For percentages with
    // R = 4, l is 0 but 5 bytes are needed, and the last test rejects it.
    if (l < 0 || l > 4 || 2 * w + 1 + 2 * l > R)
      return;
    tavra_bt_mesh_sensor_cadence_t *c = &r.cadence_data;
    const UINT8 *q = p + 3;
    const UINT8 dl = p[2] & 0x1F;
    // Exponent 15 gives 32768, the largest power of two that fits 16 bits; anything above becomes
    // 0xFFFF.
    c->fast_cadence_period_divisor = dl > 15 ? 0xFFFF : (UINT16)(1u << dl);
    c->trigger_type = pct;
    c->trigger_delta_down = mc_get_le(q, (UINT8)w);
    c->trigger_delta_up = mc_get_le(q + w, (UINT8)w);
    q += 2 * w;
    // The mask keeps the shift below 32, the width of the shifted value.
    c->min_interval = 1u << (q[0] & 0x1F);
    c->fast_cadence_low = mc_get_le(q + 1, (UINT8)l);
    c->fast_cadence_high = mc_get_le(q + 1 + l, (UINT8)l);
    r.is_data_present = 1;
  }
  sensor_report(e, MESH_SENSOR_CLIENT_CADENCE_STATUS, &r);
}

static void sensor_settings_status(const tavra_bt_mesh_event_t *e, const UINT8 *p, UINT16 len) {
  if ((len & 1) != 0)
    return;
  tavra_bt_mesh_sensor_settings_status_data_t r;
  memset(&r, 0, sizeof(r));
  r.property_id = mc_get16(p);
  // The handler lets messages of at least 2 bytes through, so the subtraction cannot go negative.
  const UINT16 n = (UINT16)((len - 2) / 2);
  r.num_setting_property_id = (UINT8)(n < MESH_SENSOR_LIST_MAX ? n : MESH_SENSOR_LIST_MAX);
  for (UINT8 i = 0; i < r.num_setting_property_id; i++)
    r.setting_property_id_list[i] = mc_get16(p + 2 + 2 * i);
  sensor_report(e, MESH_SENSOR_CLIENT_SETTINGS_STATUS, &r);
}

static void sensor_setting_status(const tavra_bt_mesh_event_t *e, const UINT8 *p, UINT16 len) {
  tavra_bt_mesh_sensor_setting_status_data_t r;
  memset(&r, 0, sizeof(r));
  r.property_id = mc_get16(p);
  r.setting.setting_property_id = mc_get16(p + 2);
  // The message grows from the end: 4 bytes are the two ids, a fifth adds the access, and anything
  // more is the value.
  if (len >= 5)
    r.setting.access = p[4];
  if (len > 5) {
    BOOLEAN found;
    // Looked up by the setting's own id, not by the sensor's property. The value must have exactly
    // the listed length, or the whole status is dropped.
    const UINT8 l = sensor_prop_len(e->element_idx, r.setting.setting_property_id, &found);
    if (!found || len != 5 + l)
      return;
    r.setting.value_len = sensor_len(l);
    memcpy(r.setting.val, p + 5, r.setting.value_len);
  }
  sensor_report(e, MESH_SENSOR_CLIENT_SETTING_STATUS, &r);
}

// Has to stay in step with the switch in the message handler, whose default case takes any opcode
// not named there for 0x5B.
static const UINT16 kSensorStatus[] = {0x51, 0x52, 0x53, 0x54, 0x57, 0x58, 0x5B};

tavra_bool_t tavra_bt_mesh_model_sensor_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                               const UINT8 *p, UINT16 len) {
  tavra_bool_t ret;
  mesh_model_client_state_t *s =
      mc_front(&sensor_client, kSensorStatus, MC_COUNT(kSensorStatus), p_event, &ret);
  // Without a state there is nothing to decode, and ret holds the answer that mc_front chose for
  // the caller.
  if (s == NULL)
    return ret;
  // The descriptor and data decoders have no least length, so a NULL payload must count as empty
  // to keep them from reading it.
  if (p == NULL)
    len = 0;
  const UINT16 op = p_event->opcode;
  /* Descriptor and data statuses end the request before any check; the others once their
   * least length is there. */
  const UINT16 min_len = op == 0x51 || op == 0x52 ? 0 : op == 0x5B ? 4 : 2;
  // A message that is too short skips mc_ack as well as the decoder, but its event is still
  // released below.
  if (len >= min_len) {
    mc_ack(s, p_event);
    switch (op) {
      case 0x51: sensor_descriptor_status(p_event, p, len); break;
      case 0x52: sensor_data_status(p_event, p, len); break;
      case 0x53: sensor_column_status(p_event, p, len); break;
      case 0x54: sensor_series_status(p_event, p, len); break;
      case 0x57: sensor_cadence_status(p_event, p, len); break;
      case 0x58: sensor_settings_status(p_event, p, len); break;
      default: sensor_setting_status(p_event, p, len); break;
    }
  }
  // The decoders borrow the event and do not release it, so this is the one release after
  // decoding.
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}
