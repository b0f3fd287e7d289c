/* The generic battery and location servers (every value asked of the application, every Set
 * handed to it) and the four generic property servers (client, user, admin, manufacturer),
 * which serve the property records of the element's configuration and hand every Set to the
 * application that owns the values. Stack task only. */
#ifndef MESH_GENERIC_PROPERTY_SERVER_H
#define MESH_GENERIC_PROPERTY_SERVER_H

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_event.h"

#define MESH_MODEL_ID_BATTERY_SRV 0x100C
#define MESH_MODEL_ID_LOCATION_SRV 0x100E
#define MESH_MODEL_ID_LOCATION_SETUP_SRV 0x100F

/* Bluetooth Mesh sends values up to 0x7E as one octet and the 0x82xx values as two, high octet
   first, so 0x40 costs one octet of the access payload and 0x8224 costs two. A UINT16 has to carry
   both forms. */
#define MESH_OPCODE_BATTERY_GET 0x8223
#define MESH_OPCODE_BATTERY_STATUS 0x8224
#define MESH_OPCODE_LOCATION_GLOBAL_GET 0x8225
#define MESH_OPCODE_LOCATION_GLOBAL_STATUS 0x40
#define MESH_OPCODE_LOCATION_GLOBAL_SET 0x41
#define MESH_OPCODE_LOCATION_GLOBAL_SET_UNACKED 0x42
#define MESH_OPCODE_LOCATION_LOCAL_GET 0x8226
#define MESH_OPCODE_LOCATION_LOCAL_STATUS 0x8227
#define MESH_OPCODE_LOCATION_LOCAL_SET 0x8228
#define MESH_OPCODE_LOCATION_LOCAL_SET_UNACKED 0x8229
#define MESH_OPCODE_MANUF_PROPERTIES_GET 0x822A
#define MESH_OPCODE_MANUF_PROPERTIES_STATUS 0x43
#define MESH_OPCODE_MANUF_PROPERTY_GET 0x822B
#define MESH_OPCODE_MANUF_PROPERTY_SET 0x44
#define MESH_OPCODE_MANUF_PROPERTY_SET_UNACKED 0x45
#define MESH_OPCODE_MANUF_PROPERTY_STATUS 0x46
#define MESH_OPCODE_ADMIN_PROPERTIES_GET 0x822C
#define MESH_OPCODE_ADMIN_PROPERTIES_STATUS 0x47
#define MESH_OPCODE_ADMIN_PROPERTY_GET 0x822D
#define MESH_OPCODE_ADMIN_PROPERTY_SET 0x48
#define MESH_OPCODE_ADMIN_PROPERTY_SET_UNACKED 0x49
#define MESH_OPCODE_ADMIN_PROPERTY_STATUS 0x4A
#define MESH_OPCODE_USER_PROPERTIES_GET 0x822E
#define MESH_OPCODE_USER_PROPERTIES_STATUS 0x4B
#define MESH_OPCODE_USER_PROPERTY_GET 0x822F
#define MESH_OPCODE_USER_PROPERTY_SET 0x4C
#define MESH_OPCODE_USER_PROPERTY_SET_UNACKED 0x4D
#define MESH_OPCODE_USER_PROPERTY_STATUS 0x4E
/* The client kind has only this list Get and its Status here, with no opcode to read or set a
   single property. */
#define MESH_OPCODE_CLIENT_PROPERTIES_GET 0x4F
#define MESH_OPCODE_CLIENT_PROPERTIES_STATUS 0x50

/* ---- battery ---- */

#define TAVRA_BT_MESH_BATTERY_GET 0

/* The two times are wider here than on the air: a value above 0xFFFFFF loses its top octet, so
   0x01000005 would go out as 5. Keep them within 24 bits before sending. */
typedef struct {
  UINT8 battery_level;
  UINT32 time_to_discharge; /* low 24 bits sent */
  UINT32 time_to_charge;    /* low 24 bits sent */
  UINT8 presence;
  UINT8 level_inidicator;
  UINT8 charging;
  UINT8 servicability;
} mesh_battery_event_t;

/* Event, context: the application answers a Get with tavra_bt_mesh_battery_server_send_status. */
typedef void (*tavra_bt_mesh_battery_server_callback_t)(UINT16 event,
                                                        tavra_bt_mesh_event_t *p_event);

/* No element index is taken, unlike the property servers' init, and the callback gets none either.
   The application has to tell requests apart by the event context it is handed. */
void tavra_bt_mesh_model_battery_server_init(tavra_bt_mesh_battery_server_callback_t p_callback);
tavra_bool_t tavra_bt_mesh_model_battery_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                const UINT8 *p_data,
                                                                UINT16 data_len);
/* The context given to the callback comes back here as p_event, which ties the answer to the Get
   that asked for it. */
void tavra_bt_mesh_battery_server_send_status(tavra_bt_mesh_event_t *p_event,
                                              const mesh_battery_event_t *p_data);

/* ---- location ---- */

#define TAVRA_BT_MESH_LOCATION_GLOBAL_GET 2
#define TAVRA_BT_MESH_LOCATION_GLOBAL_SET 3
#define TAVRA_BT_MESH_LOCATION_LOCAL_GET 5
#define TAVRA_BT_MESH_LOCATION_LOCAL_SET 6
/* The kind argument of tavra_bt_mesh_model_location_server_send for a Local Status. */
#define TAVRA_BT_MESH_LOCATION_LOCAL_STATUS 7

/* The fields are unsigned although coordinates can be negative, so a negative value is held as its
   two's complement pattern: an altitude of -2 is 0xFFFE. Cast to the signed type of the same width
   before comparing or doing arithmetic. */
typedef struct {
  UINT32 global_latitude;
  UINT32 global_longitude;
  UINT16 global_altitude;
} tavra_bt_mesh_location_global_data_t;

/* The north, east and altitude fields follow the same unsigned convention as the global data, in
   16 bits. */
typedef struct {
  UINT16 local_north;
  UINT16 local_east;
  UINT16 local_altitude;
  UINT8 floor_number;
  UINT8 is_mobile;
  UINT8 update_time;
  UINT8 precision;
} tavra_bt_mesh_location_local_data_t;

/* p_data is untyped, so the event number has to be checked before the pointer is cast. The global
   and local structures differ in size and layout, and a wrong cast would misread the fields. */
typedef void (*tavra_bt_mesh_location_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                         void *p_data);

void tavra_bt_mesh_model_location_server_init(tavra_bt_mesh_location_server_callback_t p_callback);
tavra_bool_t tavra_bt_mesh_model_location_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                 const UINT8 *p_data,
                                                                 UINT16 data_len);
/* The setup server is a model with its own identifier, 0x100F, so it needs its own handler
   registration beside 0x100E. */
tavra_bool_t tavra_bt_mesh_model_location_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
/* A Local Status (kind 7) or Global Status (any other kind) built from the data. */
void tavra_bt_mesh_model_location_server_send(UINT8 kind, tavra_bt_mesh_event_t *p_event,
                                              const void *p_data);

/* ---- properties ---- */

#define MESH_PROPERTY_TYPE_CLIENT 0
#define MESH_PROPERTY_TYPE_ADMIN 1
#define MESH_PROPERTY_TYPE_MANUFACTURER 2
#define MESH_PROPERTY_TYPE_USER 3
/* The access values are single bits to be combined and tested with a mask: a property that is both
   readable and writable has 0x03, so comparing for equality with one of them would miss it. */
#define MESH_PROPERTY_ACCESS_READ 0x01
#define MESH_PROPERTY_ACCESS_WRITE 0x02
#define MESH_PROPERTY_VALUE_MAX 32

#define TAVRA_BT_MESH_PROPERTY_SET 101

/* Since type is left unfilled, a callback must not branch on it and has to go by id. len can count
   to 65535 while value holds MESH_PROPERTY_VALUE_MAX octets, so valid data keeps len at 32 or
   less. */
typedef struct {
  UINT8 type; /* not filled */
  UINT16 id;
  UINT8 access;
  UINT16 len;
  UINT8 value[MESH_PROPERTY_VALUE_MAX];
} tavra_bt_mesh_property_set_data_t;

/* properties_num counts identifiers, not octets: 5 means 10 octets behind p_ids. The structure
   only points at the list, so the array must stay valid while the structure is in use. */
typedef struct {
  UINT8 type;
  UINT8 properties_num;
  const UINT16 *p_ids;
} tavra_bt_mesh_properties_status_data_t;

typedef void (*tavra_bt_mesh_property_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                         void *p_data);

/* One state holds one callback and no property kind, so the servers of an element that share this
   state report to the same application function. */
typedef struct {
  UINT8 element_idx;
  tavra_bt_mesh_property_server_callback_t p_parent_callback;
} mesh_property_server_state_t;

extern mesh_property_server_state_t *p_mesh_property_server_states;
/* Status opcodes by kind (client, admin, manufacturer, user). */
extern const UINT16 tavra_bt_mesh_model_properties_type_to_status_opcode[4];
/* Both tables have exactly four entries, so a kind above 3 would read past the end. */
extern const UINT16 tavra_bt_mesh_model_property_type_to_status_opcode[4];

/* Called with an element index, because the callback is kept per element rather than once for the
   node. */
void tavra_bt_mesh_model_property_server_init(UINT8 element_idx,
                                              tavra_bt_mesh_property_server_callback_t p_callback);
tavra_bool_t tavra_bt_mesh_model_client_property_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_user_property_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_admin_property_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_manufacturer_property_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
tavra_result_t tavra_bt_mesh_model_property_server_send_properties_status(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_properties_status_data_t *p_data);
/* The kind is passed beside the configuration record, while the list status above carries its type
   inside the data structure. */
void tavra_bt_mesh_model_property_server_send_property_status(
    tavra_bt_mesh_event_t *p_event, UINT8 kind, const tavra_bt_mesh_core_config_property_t *p_prop);

#endif /* MESH_GENERIC_PROPERTY_SERVER_H */
