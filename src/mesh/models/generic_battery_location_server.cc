/* The generic battery server and the generic location server and setup server
 * (generic_property_server.h): the application supplies every value and takes every Set. */
#include <string.h>

#include "mesh/models/generic_property_server.h"
#include "mesh/models/generic_servers.h"

// Answers battery and location requests with values the application supplies through one
// registered callback per service. Battery requests are handed over whole and the application
// answers later through the send function, while location requests are answered here from a record
// the callback fills during the call. A location Set is decoded, given to the callback,
// acknowledged if the opcode asks for it and then published. Every handler also serves as a
// lookup: with model_id 0xFFFF it only tells whether the opcode is its own.
static tavra_bt_mesh_battery_server_callback_t p_battery_server_app_callback;
static tavra_bt_mesh_location_server_callback_t p_mesh_location_server_app_callback;

void tavra_bt_mesh_model_battery_server_init(tavra_bt_mesh_battery_server_callback_t p_callback) {
  p_battery_server_app_callback = p_callback;
}

tavra_bool_t tavra_bt_mesh_model_battery_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                const UINT8 *p_data,
                                                                UINT16 data_len) {
  if (p_event->model_id == 0xFFFF)
    return p_event->opcode == MESH_OPCODE_BATTERY_GET;
  if (p_battery_server_app_callback == NULL ||
      (p_event->opcode != MESH_OPCODE_BATTERY_GET && p_event->opcode != MESH_OPCODE_LOCAL_GET))
    return FALSE;
  // The application has to answer, so the event is not released here;
  // tavra_bt_mesh_battery_server_send_status turns it into the reply.
  p_event->reply = 1;
  p_battery_server_app_callback(TAVRA_BT_MESH_BATTERY_GET, p_event);
  return TRUE;
}

// Low octet first; bits 24 to 31 are dropped. 0x012345 becomes 45 23 01.
static void put24(UINT8 *p, UINT32 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  p[2] = (UINT8)(v >> 16);
}

void tavra_bt_mesh_battery_server_send_status(tavra_bt_mesh_event_t *p_event,
                                              const mesh_battery_event_t *p_data) {
  UINT8 buf[8];
  buf[0] = p_data->battery_level;
  put24(buf + 1, p_data->time_to_discharge);
  put24(buf + 4, p_data->time_to_charge);
  // Four two-bit fields, presence lowest. Presence 1, level 2, charging 1 and servicability 3 give
  // 1 + 8 + 16 + 192 = 0xD9. The masks keep an oversized value out of its neighbours.
  buf[7] = (UINT8)((p_data->presence & 3) | (p_data->level_inidicator & 3) << 2 |
                   (p_data->charging & 3) << 4 | (p_data->servicability & 3) << 6);
  mesh_server_send_msg(tavra_bt_mesh_create_reply_event(p_event), MESH_OPCODE_BATTERY_STATUS, buf,
                       sizeof(buf));
}

void tavra_bt_mesh_model_location_server_init(tavra_bt_mesh_location_server_callback_t p_callback) {
  p_mesh_location_server_app_callback = p_callback;
}

static UINT32 get32(const UINT8 *p) {
  // Each octet is widened before its shift, since shifting an int with p[3] at 0x80 or above would
  // reach the sign bit.
  return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

static UINT16 get16(const UINT8 *p) {
  return (UINT16)(p[0] | p[1] << 8);
}

static void put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

/* The status of a kind, built from the record (10 octets global, 9 local). */
static UINT16 location_build(UINT8 kind, const void *p_data, UINT8 *buf) {
  if (kind == TAVRA_BT_MESH_LOCATION_LOCAL_STATUS) {
    const tavra_bt_mesh_location_local_data_t *l =
        (const tavra_bt_mesh_location_local_data_t *)p_data;
    put16(buf, l->local_north);
    put16(buf + 2, l->local_east);
    put16(buf + 4, l->local_altitude);
    buf[6] = l->floor_number;
    buf[7] = l->is_mobile;
    // Update time is the low nibble, precision the high one: 3 and 5 give 83, or 0x53. An update
    // time above 15 would carry into the precision.
    buf[8] = (UINT8)(l->update_time + 16 * l->precision);
    return 9;
  }
  const tavra_bt_mesh_location_global_data_t *g =
      (const tavra_bt_mesh_location_global_data_t *)p_data;
  // The 32-bit coordinates go out as two halves, low half first, so the whole value is
  // little-endian and get32 reads it back.
  put16(buf, (UINT16)g->global_latitude);
  put16(buf + 2, (UINT16)(g->global_latitude >> 16));
  put16(buf + 4, (UINT16)g->global_longitude);
  put16(buf + 6, (UINT16)(g->global_longitude >> 16));
  put16(buf + 8, g->global_altitude);
  return 10;
}

void tavra_bt_mesh_model_location_server_send(UINT8 kind, tavra_bt_mesh_event_t *p_event,
                                              const void *p_data) {
  // Sized for the longer, global record; the local one uses 9 of the 10 octets.
  UINT8 buf[10];
  const UINT16 len = location_build(kind, p_data, buf);
  mesh_server_send_msg(p_event,
                       kind == TAVRA_BT_MESH_LOCATION_LOCAL_STATUS
                           ? MESH_OPCODE_LOCATION_LOCAL_STATUS
                           : MESH_OPCODE_LOCATION_GLOBAL_STATUS,
                       buf, len);
}

tavra_bool_t tavra_bt_mesh_model_location_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                 const UINT8 *p_data,
                                                                 UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  const BOOLEAN own = op == MESH_OPCODE_LOCATION_GLOBAL_GET || op == MESH_OPCODE_LOCATION_LOCAL_GET;
  if (p_event->model_id == 0xFFFF)
    return own;
  if (p_mesh_location_server_app_callback == NULL || !own)
    return FALSE;
  // A Get carries no parameters. One that does is dropped without an answer but still counts as
  // handled.
  if (data_len != 0) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  if (op == MESH_OPCODE_LOCATION_LOCAL_GET) {
    tavra_bt_mesh_location_local_data_t local;
    // Fields the callback leaves alone are sent as zero and not as stack content.
    memset(&local, 0, sizeof(local));
    // The event is still needed for the reply, so the callback receives just the element index and
    // the record.
    p_mesh_location_server_app_callback(p_event->element_idx, TAVRA_BT_MESH_LOCATION_LOCAL_GET,
                                        &local);
    tavra_bt_mesh_model_location_server_send(TAVRA_BT_MESH_LOCATION_LOCAL_STATUS,
                                             tavra_bt_mesh_create_reply_event(p_event), &local);
  } else {
    tavra_bt_mesh_location_global_data_t global;
    memset(&global, 0, sizeof(global));
    p_mesh_location_server_app_callback(p_event->element_idx, TAVRA_BT_MESH_LOCATION_GLOBAL_GET,
                                        &global);
    tavra_bt_mesh_model_location_server_send(0, tavra_bt_mesh_create_reply_event(p_event),
                                             &global);
  }
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_location_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  const BOOLEAN global =
      op == MESH_OPCODE_LOCATION_GLOBAL_SET || op == MESH_OPCODE_LOCATION_GLOBAL_SET_UNACKED;
  const BOOLEAN local =
      op == MESH_OPCODE_LOCATION_LOCAL_SET || op == MESH_OPCODE_LOCATION_LOCAL_SET_UNACKED;
  if (p_event->model_id == 0xFFFF)
    return global || local;
  if (p_mesh_location_server_app_callback == NULL || (!global && !local))
    return FALSE;
  // Only the acknowledged opcodes ask for a status; the flag decides below between answering and
  // releasing the event.
  p_event->reply = op == MESH_OPCODE_LOCATION_GLOBAL_SET || op == MESH_OPCODE_LOCATION_LOCAL_SET;
  // Guards the fixed offsets read below. Longer data is accepted and its tail ignored.
  if (data_len < (global ? 10 : 9)) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  // Copied now because the event is given up to the reply or released before the publication needs
  // the element.
  const UINT8 element_idx = p_event->element_idx;
  // Both records are declared outside the branches so that p_record stays valid until the
  // publication.
  tavra_bt_mesh_location_global_data_t g;
  tavra_bt_mesh_location_local_data_t l;
  const void *p_record;
  UINT8 kind;
  if (global) {
    g.global_latitude = get32(p_data);
    g.global_longitude = get32(p_data + 4);
    g.global_altitude = get16(p_data + 8);
    // The same record is sent afterwards, so a value the callback corrects in place shows in the
    // status.
    p_mesh_location_server_app_callback(element_idx, TAVRA_BT_MESH_LOCATION_GLOBAL_SET, &g);
    p_record = &g;
    kind = 0;
  } else {
    l.local_north = get16(p_data);
    l.local_east = get16(p_data + 2);
    l.local_altitude = get16(p_data + 4);
    l.floor_number = p_data[6];
    // Bit 0 is the mobile flag, bits 8 to 11 the update time, bits 12 to 15 the precision. Octets
    // 01 53 read as 0x5301: mobile, update time 3, precision 5.
    const UINT16 uncertainty = get16(p_data + 7);
    l.is_mobile = uncertainty & 1;
    l.update_time = (UINT8)(uncertainty >> 8 & 0x0F);
    l.precision = (UINT8)(uncertainty >> 12 & 0x0F);
    p_mesh_location_server_app_callback(element_idx, TAVRA_BT_MESH_LOCATION_LOCAL_SET, &l);
    p_record = &l;
    kind = TAVRA_BT_MESH_LOCATION_LOCAL_STATUS;
  }
  if (p_event->reply)
    tavra_bt_mesh_model_location_server_send(kind, tavra_bt_mesh_create_reply_event(p_event),
                                             p_record);
  else
    tavra_bt_mesh_release_event(p_event);
  // Every accepted Set is published, acknowledged or not, in an event separate from the reply.
  // Without such an event the Set still counts as handled.
  tavra_bt_mesh_event_t *p_pub = tavra_bt_mesh_create_event(
      element_idx, MESH_COMPANY_ID_BT_SIG, MESH_MODEL_ID_LOCATION_SETUP_SRV, 0, 0);
  if (p_pub != NULL)
    tavra_bt_mesh_model_location_server_send(kind, p_pub, p_record);
  return TRUE;
}
