/* The model clients: requests to remote generic, lighting, sensor, scene, scheduler and time
 * servers, sent through the outstanding-request queue of the model utilities, and their
 * statuses decoded into records and reported to the application as numbered events. Event 255
 * with no record ends a request (transmit status in the request's context). Stack task only. */
#ifndef MESH_MODEL_CLIENTS_H
#define MESH_MODEL_CLIENTS_H

#include "mesh/core/mesh_event.h"

#ifndef TAVRA_ERROR
/* The guards make these values fallbacks: a definition already in effect when this header is read
   wins. Compare results with the name, not with the number. */
#define TAVRA_ERROR 40
#endif
#ifndef TAVRA_BADARG
#define TAVRA_BADARG 41
#endif
#ifndef TAVRA_NOT_FOUND
#define TAVRA_NOT_FOUND 48
#endif

/* A transition time that is not given: neither the transition nor the delay byte is sent. */
#define MESH_TRANSITION_TIME_NONE 0xFFFFFFFFu
/* The end of a request. */
#define MESH_MODEL_CLIENT_EVT_TX_COMPLETE 255

/* Events of the clients. */
enum {
  /* The codes are spelled out with gaps between them, differ from one another and stay below 255,
     the end-of-request code. A callback that serves several clients can therefore tell these
     statuses apart by number alone, which a reused value would break. */
  MESH_BATTERY_CLIENT_STATUS = 1,
  MESH_LOCATION_CLIENT_GLOBAL_STATUS = 4,
  MESH_LOCATION_CLIENT_LOCAL_STATUS = 7,
  MESH_ONOFF_CLIENT_STATUS = 10,
  MESH_LEVEL_CLIENT_STATUS = 16,
  MESH_DEFAULT_TRANSITION_TIME_CLIENT_STATUS = 20,
  MESH_POWER_ONOFF_CLIENT_STATUS = 23,
  MESH_POWER_LEVEL_CLIENT_STATUS = 28,
  MESH_POWER_LEVEL_CLIENT_LAST_STATUS = 33,
  MESH_POWER_LEVEL_CLIENT_DEFAULT_STATUS = 34,
  MESH_POWER_LEVEL_CLIENT_RANGE_STATUS = 35,
  MESH_LIGHT_LIGHTNESS_CLIENT_STATUS = 40,
  MESH_LIGHT_LIGHTNESS_CLIENT_LINEAR_STATUS = 43,
  MESH_LIGHT_LIGHTNESS_CLIENT_LAST_STATUS = 45,
  MESH_LIGHT_LIGHTNESS_CLIENT_DEFAULT_STATUS = 46,
  MESH_LIGHT_LIGHTNESS_CLIENT_RANGE_STATUS = 47,
  MESH_LIGHT_CTL_CLIENT_STATUS = 54,
  MESH_LIGHT_CTL_CLIENT_TEMPERATURE_STATUS = 59,
  MESH_LIGHT_CTL_CLIENT_DEFAULT_STATUS = 61,
  MESH_LIGHT_CTL_CLIENT_TEMPERATURE_RANGE_STATUS = 63,
  MESH_LIGHT_HSL_CLIENT_STATUS = 66,
  MESH_LIGHT_HSL_CLIENT_TARGET_STATUS = 68,
  MESH_LIGHT_HSL_CLIENT_DEFAULT_STATUS = 69,
  MESH_LIGHT_HSL_CLIENT_RANGE_STATUS = 71,
  MESH_LIGHT_HSL_CLIENT_HUE_STATUS = 73,
  MESH_LIGHT_HSL_CLIENT_SATURATION_STATUS = 75,
  MESH_LIGHT_XYL_CLIENT_STATUS = 78,
  MESH_LIGHT_XYL_CLIENT_TARGET_STATUS = 80,
  MESH_LIGHT_XYL_CLIENT_DEFAULT_STATUS = 81,
  MESH_LIGHT_XYL_CLIENT_RANGE_STATUS = 83,
  MESH_LIGHT_LC_CLIENT_MODE_STATUS = 90,
  MESH_LIGHT_LC_CLIENT_OCCUPANCY_MODE_STATUS = 93,
  MESH_LIGHT_LC_CLIENT_LIGHT_ONOFF_STATUS = 96,
  MESH_LIGHT_LC_CLIENT_PROPERTY_STATUS = 99,
  /* Codes for the status of one property. The status that lists property ids is reported with a
     MESH_PROPERTY_TYPE_ value instead, so a property callback has to handle both sets of numbers. */
  MESH_PROPERTY_CLIENT_ADMIN_PROPERTY_STATUS = 103,
  MESH_PROPERTY_CLIENT_MANUF_PROPERTY_STATUS = 105,
  MESH_PROPERTY_CLIENT_USER_PROPERTY_STATUS = 107,
  MESH_SENSOR_CLIENT_DESCRIPTOR_STATUS = 111,
  MESH_SENSOR_CLIENT_STATUS = 113,
  MESH_SENSOR_CLIENT_COLUMN_STATUS = 115,
  MESH_SENSOR_CLIENT_SERIES_STATUS = 117,
  MESH_SENSOR_CLIENT_CADENCE_STATUS = 123,
  MESH_SENSOR_CLIENT_SETTINGS_STATUS = 125,
  MESH_SENSOR_CLIENT_SETTING_STATUS = 129,
  MESH_SCENE_CLIENT_STATUS = 134,
  MESH_SCENE_CLIENT_REGISTER_STATUS = 135,
  MESH_SCHEDULER_CLIENT_STATUS = 136,
  MESH_SCHEDULER_CLIENT_ACTION_STATUS = 139,
  MESH_TIME_CLIENT_TIME_STATUS = 142,
  MESH_TIME_CLIENT_TIME_ROLE_STATUS = 145,
  MESH_TIME_CLIENT_TIME_ZONE_STATUS = 148,
  MESH_TIME_CLIENT_TAI_UTC_DELTA_STATUS = 151,
};
/* Properties statuses report the kind as their event: 0 client, 1 admin, 2 manufacturer,
 * 3 user. */
enum {
  /* These numbers overlap the event enum above: 1 is also MESH_BATTERY_CLIENT_STATUS. A callback
     shared between the property client and the battery client cannot tell the two apart by the
     event code and needs the context as well. */
  MESH_PROPERTY_TYPE_CLIENT = 0,
  MESH_PROPERTY_TYPE_ADMIN = 1,
  MESH_PROPERTY_TYPE_MANUFACTURER = 2,
  MESH_PROPERTY_TYPE_USER = 3,
};

/* The callback of every client but the sensor client: event code, the received (or, for event
 * 255, the request's) context, which the callback owns and releases, and the decoded record
 * (null for event 255). */
typedef void (*tavra_bt_mesh_model_client_callback_t)(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                                      void *p_data);
/* These names are aliases of one function type, so the compiler accepts the callback of one client
   where another's is expected. The record arrives as a void pointer, and the event code decides
   which type it may be cast to. */
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_onoff_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_level_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_default_transition_time_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_power_onoff_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_power_level_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_battery_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_location_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_property_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_light_lightness_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_light_ctl_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_light_hsl_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_light_xyl_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_light_lc_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_scene_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_scheduler_client_callback_t;
typedef tavra_bt_mesh_model_client_callback_t tavra_bt_mesh_time_client_callback_t;
/* The sensor client's callback: element index, the node that answered, event, record. The
 * client releases the received context itself after the call. For event 255 the address is
 * the request's source and the record is the request's context (released after the call). */
typedef void (*tavra_bt_mesh_sensor_client_callback_t)(UINT8 element_idx, UINT16 addr,
                                                       UINT16 event, void *p_data);

/* The state of a per-element client. */
typedef struct {
  /* The element this entry belongs to. Per-element clients keep an array of these states, while a
     single-instance client has one state that serves whichever element is asked for. */
  UINT8 element_idx;
  /* Counted on by mc_tid and wrapping from 255 to 0. After TID 7 has gone out this holds 8; a send
     with `repeat` uses 7 again and leaves the 8 in place, so that the receiver takes the message
     as part of the same transaction. */
  UINT8 transaction_id; /* the next TID to send */
  /* Head of the queue of requests still waiting for an answer. mc_ack looks here for the first
     request to the source of a status. mc_unlink takes the address of the head because removing
     the first entry has to change it. */
  tavra_bt_mesh_event_t *p_out_event;
  /* May be null. A status or a finished request then has no receiver, and mc_report and
     mc_complete release the context themselves instead of handing it over. */
  tavra_bt_mesh_model_client_callback_t p_parent_callback;
} mesh_model_client_state_t;
/* Aliases of the same struct, so a change to mesh_model_client_state_t reaches each of these
   clients. The sensor client has no alias here: its callback takes other parameters than
   p_parent_callback does. */
typedef mesh_model_client_state_t mesh_onoff_state_t;
typedef mesh_model_client_state_t mesh_level_client_state_t;
typedef mesh_model_client_state_t mesh_power_onoff_state_t;
typedef mesh_model_client_state_t mesh_power_level_state_t;
typedef mesh_model_client_state_t mesh_property_client_state_t;
typedef mesh_model_client_state_t mesh_light_lightness_client_state_t;
typedef mesh_model_client_state_t mesh_light_ctl_client_state_t;
typedef mesh_model_client_state_t mesh_light_hsl_client_state_t;
typedef mesh_model_client_state_t mesh_light_xyl_client_state_t;
typedef mesh_model_client_state_t mesh_light_lc_client_state_t;
typedef mesh_model_client_state_t mesh_scene_client_state_t;

/* ---- request records (times in milliseconds) ---- */

typedef struct {
  UINT8 onoff;
  /* Zero is a given time and puts both transition bytes on the air. To leave them out the member
     must hold MESH_TRANSITION_TIME_NONE, and then `delay` has no effect either. A record cleared
     to zero therefore does not mean "not given". */
  UINT32 transition_time;
  /* Sent in steps of 5 ms in one byte (mc_put_tt): 100 ms becomes 20, and 1275 ms becomes 255.
     Longer delays also go out as 255, so the receiver waits no more than 1275 ms. */
  UINT16 delay;
} tavra_bt_mesh_onoff_set_data_t;
typedef struct {
  /* Signed, unlike the power and lightness levels. On the air it is two's complement, low byte
     first: -2 is sent as FE FF. */
  INT16 level;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_level_set_level_t;
typedef struct {
  /* Wider than the level itself because a step may cross the whole range: from -32768 to 32767 is
     65535, which an INT16 cannot hold. In the generic level model, deltas sent under one TID count
     from the level at which that TID began, so a continued gesture sends its total so far and not
     the last increment. */
  INT32 delta;
  UINT32 transition_time;
  UINT16 delay;
  UINT8 continuation;
} tavra_bt_mesh_level_set_delta_t;
typedef struct {
  /* In the generic level model a move has no end value: this is the change per transition time,
     and its sign gives the direction. A delta of 0 stops a running move. */
  INT16 delta;
  UINT32 transition_time;
  UINT16 delay;
  UINT8 continuation; /* not used */
} tavra_bt_mesh_level_set_move_t;
typedef struct {
  /* Milliseconds here, but one byte on the air: 6 bits of step count and 2 bits of step size (100
     ms, 1 s, 10 s or 10 min). Up to 6200 ms (62 steps) fits the finest size; longer times can only
     be expressed in coarser steps, so not every value here survives the trip exactly. */
  UINT32 time;
} tavra_bt_mesh_default_transition_time_data_t;
typedef struct {
  UINT8 on_power_up;
} tavra_bt_mesh_power_onoff_data_t;
typedef struct {
  /* Unsigned over the full 16 bits, so a generic level cannot be copied in unchanged: the signed
     -32768 would read as 32768, the middle of this range, and not as its lowest value. */
  UINT16 level;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_power_level_set_level_t;
typedef struct {
  UINT16 power;
} tavra_bt_mesh_power_default_data_t;
typedef struct {
  /* The answer to a range set puts a status code before the two limits, which is why it has a
     record of its own, tavra_bt_mesh_power_range_status_data_t. */
  UINT16 power_min;
  UINT16 power_max;
} tavra_bt_mesh_power_level_range_set_data_t;
typedef struct {
  /* In the mesh location model latitude, longitude and altitude are signed. These unsigned members
     hold the same bits, so a southern latitude shows up as a large number until it is cast to a
     signed type of the same width. */
  UINT32 global_latitude;
  UINT32 global_longitude;
  UINT16 global_altitude;
} tavra_bt_mesh_location_global_data_t;
typedef struct {
  /* North, east and altitude are signed 16-bit quantities in the location model, held here as raw
     bits. A position south or west of the reference point has the top bit set. */
  UINT16 local_north;
  UINT16 local_east;
  UINT16 local_altitude;
  UINT8 floor_number;
  /* On the air this flag, `update_time` and `precision` share one 16-bit field, where the last two
     have 4 bits each. Values above 15 cannot be represented there. */
  UINT8 is_mobile;
  UINT8 update_time;
  UINT8 precision;
} tavra_bt_mesh_location_local_data_t;
typedef struct {
  /* The kind of property, one of four; in the mesh models each kind has a list request with an
     opcode of its own. */
  UINT8 type;
  /* Matters for the client kind: in the mesh models that list request names the id to start from,
     while the admin, manufacturer and user list requests carry no parameters. */
  UINT16 starting_id;
} tavra_bt_mesh_properties_get_data_t;
typedef struct {
  /* The mesh models let a single property be read for the admin, manufacturer and user kinds.
     Client properties can only be listed, which is why the event enum has no single-property
     status for them. */
  UINT8 type;
  UINT16 id;
} tavra_bt_mesh_property_get_data_t;
#define MESH_PROPERTY_VALUE_MAX 32
typedef struct {
  UINT8 type;
  UINT16 id;
  /* In the mesh models the three kinds of set use different members: an admin set carries access
     and value, a manufacturer set access without a value, and a user set a value without access. */
  UINT8 access;
  /* Counts the bytes of `value` in use and must not exceed MESH_PROPERTY_VALUE_MAX. The limit
     holds for sending; the record of a received property has room for a whole message. */
  UINT16 len;
  UINT8 value[MESH_PROPERTY_VALUE_MAX];
} tavra_bt_mesh_property_set_data_t;
typedef struct {
  /* Perceived lightness, which is the square root of the linear scale. An actual value of 32768,
     half the range, corresponds to about 16384 linear, a quarter of it, so the two set records are
     not interchangeable although their layouts match. */
  UINT16 lightness_actual;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_light_lightness_actual_set_t;
typedef struct {
  /* Proportional to the light output. A value from an actual-lightness record put here would make
     the light brighter than meant at every point between the two ends of the range. */
  UINT16 lightness_linear;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_light_lightness_linear_set_t;
typedef struct {
  /* In the lightness model 0 does not mean dark: it tells the light to come back with the last
     lightness it had. */
  UINT16 default_level;
} tavra_bt_mesh_light_lightness_default_data_t;
typedef struct {
  UINT16 min_level;
  UINT16 max_level;
} tavra_bt_mesh_light_lightness_range_set_data_t;
typedef struct {
  /* Shared by the set request, the default and both halves of the status record. The order of the
     members is also the order of the fields in the CTL set message. */
  UINT16 lightness;
  UINT16 temperature;
  /* A signed quantity in the CTL model, kept as raw bits: 0xFFFF is the smallest step below zero,
     not the largest positive value. Cast it to a signed 16-bit type before doing arithmetic. */
  UINT16 delta_uv;
} tavra_bt_mesh_light_ctl_data_t;
typedef struct {
  /* With the layout mc_send_values describes, three 16-bit values and the TID make 7 parameter
     bytes, and the two transition bytes bring it to 9. */
  tavra_bt_mesh_light_ctl_data_t target;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_light_ctl_set_t;
typedef struct {
  /* Has no lightness member: a temperature set changes the colour and leaves the lightness to the
     CTL or lightness set. */
  UINT16 target_temperature;
  UINT16 target_delta_uv;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_light_ctl_temperature_set_t;
/* The default request needs no transition members because it stores a value for later and starts
   no change. */
typedef tavra_bt_mesh_light_ctl_data_t tavra_bt_mesh_light_ctl_default_data_t;
typedef struct {
  UINT16 min_level;
  UINT16 max_level;
} tavra_bt_mesh_light_ctl_temperature_range_data_t;
typedef struct {
  UINT16 lightness;
  /* An angle spread over the 16 bits, so 0x8000 is half a turn. The scale is circular: 0xFFFF and
     0 are neighbours, and a plain difference of two hues can overstate how far apart they are. */
  UINT16 hue;
  UINT16 saturation;
} tavra_bt_mesh_light_hsl_data_t;
typedef struct {
  tavra_bt_mesh_light_hsl_data_t target;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_light_hsl_set_t;
typedef struct {
  /* Has a neutral name because the saturation set below is an alias of this struct. The function
     it is passed to decides whether the number is a hue or a saturation, and the compiler cannot
     catch a mix-up. */
  UINT16 level;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_light_hsl_hue_set_t;
typedef tavra_bt_mesh_light_hsl_hue_set_t tavra_bt_mesh_light_hsl_saturation_set_t;
typedef tavra_bt_mesh_light_hsl_data_t tavra_bt_mesh_light_hsl_default_data_t;
typedef struct {
  /* Two pairs, each as minimum then maximum. The status record repeats them in the same order
     after a status code. */
  UINT16 hue_min;
  UINT16 hue_max;
  UINT16 saturation_min;
  UINT16 saturation_max;
} tavra_bt_mesh_light_hsl_range_set_data_t;
typedef struct {
  UINT16 lightness;
  /* Chromaticity coordinates scaled to 16 bits: 0 stands for 0.0 and 0xFFFF for 1.0, so 0x8000 is
     about 0.5. */
  UINT16 x;
  UINT16 y;
} tavra_bt_mesh_light_xyl_data_t;
typedef struct {
  tavra_bt_mesh_light_xyl_data_t target;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_light_xyl_set_t;
typedef tavra_bt_mesh_light_xyl_data_t tavra_bt_mesh_light_xyl_default_data_t;
typedef struct {
  UINT16 x_min;
  UINT16 x_max;
  UINT16 y_min;
  UINT16 y_max;
} tavra_bt_mesh_light_xyl_range_set_data_t;
typedef struct {
  UINT8 mode;
} tavra_bt_mesh_light_lc_mode_set_data_t;
/* The same struct as the mode set, so the compiler accepts either record in both functions. The
   function called decides which of the two modes is changed. */
typedef tavra_bt_mesh_light_lc_mode_set_data_t tavra_bt_mesh_light_lc_occupancy_mode_set_data_t;
typedef struct {
  UINT8 light_onoff;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_light_lc_light_onoff_set_data_t;
typedef struct {
  UINT16 id;
} tavra_bt_mesh_light_lc_property_get_data_t;
#define MESH_LC_PROPERTY_VALUE_MAX 4
typedef struct {
  UINT16 id;
  /* The number of bytes of `value` in use, at most MESH_LC_PROPERTY_VALUE_MAX. Light control
     properties differ in width, so the length has to be set to fit the id. */
  UINT16 len;
  UINT8 value[MESH_LC_PROPERTY_VALUE_MAX];
} tavra_bt_mesh_light_lc_property_set_data_t;

/* ---- status records ---- */

typedef struct {
  /* The order present, target, remaining is the one mc_report_transition fills by position, so
     moving members would swap values without an error. With one-byte values, 00 01 0A gives
     present 0, target 1 and ten 100 ms steps, 1000 ms; the short form 01 gives 1, 1 and 0. */
  UINT8 present_onoff;
  UINT8 target_onoff;
  UINT32 remaining_time;
} tavra_bt_mesh_onoff_status_data_t;
typedef struct {
  /* The signed type matters when a reporter converts the bytes: FE FF is read as 0xFFFE and the
     cast to INT16 makes it -2. The long form of such a status is 5 bytes, two levels and the time. */
  INT16 present_level;
  INT16 target_level;
  UINT32 remaining_time;
} tavra_bt_mesh_level_status_data_t;
typedef struct {
  UINT16 present_power;
  UINT16 target_power;
  /* Milliseconds, converted from the one-byte time of the message. 0 means that no transition is
     running or that the status came in its short form, and the record does not tell which. */
  UINT32 remaining_time;
} tavra_bt_mesh_power_level_status_data_t;
typedef struct {
  UINT16 power;
} tavra_bt_mesh_power_level_last_data_t;
typedef struct {
  /* Comes first, as mc_report_range expects. The bytes 00 01 00 FF FF give status 0, minimum 1 and
     maximum 65535. Look at the code before taking the limits as the result of a set. */
  UINT8 status;
  UINT16 power_min;
  UINT16 power_max;
} tavra_bt_mesh_power_range_status_data_t;
typedef struct {
  UINT8 battery_level;
  /* This and the next time take 24 bits on the air, so the top byte of the UINT32 stays clear. In
     the battery model they count minutes, not the milliseconds used for transition times. */
  UINT32 time_to_discharge;
  UINT32 time_to_charge;
  /* In the battery model this and the three members after it are 2-bit fields of one flags byte,
     lowest bits first, so each ranges from 0 to 3. A flags byte of 0x65 splits into presence 1,
     indicator 1, charging 2 and serviceability 1. */
  UINT8 presence;
  UINT8 level_inidicator;
  UINT8 charging;
  UINT8 servicability;
} tavra_bt_mesh_battery_status_data_t;
/* The most a status can carry: one access message's parameters. */
#define MESH_MODEL_CLIENT_PARAMS_MAX 380
typedef struct {
  UINT8 type;
  /* The number of entries of `id` that were received; the entries after them carry no meaning. */
  UINT16 properties_num;
  /* An id takes two bytes, so 380 parameter bytes hold at most 190 of them and the array cannot be
     outrun by one message. The size has to follow MESH_MODEL_CLIENT_PARAMS_MAX. */
  UINT16 id[MESH_MODEL_CLIENT_PARAMS_MAX / 2];
} tavra_bt_mesh_properties_status_data_t;
typedef struct {
  UINT8 type;
  UINT16 id;
  UINT8 access;
  UINT16 len;
  /* Sized for the parameters of a whole message, although the id in front of the value already
     takes two of those bytes. The record is close to 400 bytes, which counts when it is placed on
     the stack of a task. */
  UINT8 value[MESH_MODEL_CLIENT_PARAMS_MAX];
} tavra_bt_mesh_property_status_data_t;
typedef struct {
  /* The members do not say whether the values are actual or linear lightness; the separate events
     40 and 43 distinguish those two statuses. */
  UINT16 present;
  UINT16 target;
  UINT32 remaining_time;
} tavra_bt_mesh_light_lightness_status_data_t;
typedef struct {
  UINT16 last_level;
} tavra_bt_mesh_light_lightness_last_data_t;
typedef struct {
  UINT8 status;
  UINT16 min_level;
  UINT16 max_level;
} tavra_bt_mesh_light_lightness_range_status_data_t;
typedef struct {
  /* On the air a CTL status carries lightness and temperature but no delta UV, and a CTL
     temperature status carries temperature and delta UV but no lightness. Check the event code
     before relying on a member of these two halves. */
  tavra_bt_mesh_light_ctl_data_t present;
  tavra_bt_mesh_light_ctl_data_t target;
  UINT32 remaining_time;
} tavra_bt_mesh_light_ctl_status_data_t;
typedef struct {
  UINT8 status;
  UINT16 min_level;
  UINT16 max_level;
} tavra_bt_mesh_light_ctl_temperature_range_status_data_t;
typedef struct {
  UINT16 lightness;
  UINT16 hue;
  UINT16 saturation;
  /* The shape mc_report_values_tt fills: three 16-bit values in 6 bytes, then the time if a
     seventh byte follows. With 6 bytes this is 0. */
  UINT32 remaining_time;
} tavra_bt_mesh_light_hsl_status_data_t;
/* The same layout for another meaning: events 66 and 68 tell whether the three values are where
   the light is now or where it is heading. */
typedef tavra_bt_mesh_light_hsl_status_data_t tavra_bt_mesh_light_hsl_target_status_data_t;
typedef struct {
  /* Unlike the HSL status above, this one carries present and target together, as the other
     single-value transition statuses do. Its long form is 5 bytes and its short form 2, in which
     case the target repeats the present hue. */
  UINT16 present_hue;
  UINT16 target_hue;
  UINT32 remaining_time;
} tavra_bt_mesh_light_hsl_hue_status_data_t;
typedef struct {
  UINT16 present_saturation;
  UINT16 target_saturation;
  UINT32 remaining_time;
} tavra_bt_mesh_light_hsl_saturation_status_data_t;
typedef struct {
  /* With four values mc_report_range reads the code from byte 0 and the limits from bytes 1, 3, 5
     and 7, 9 bytes in total. The member order has to stay as it is for that positional fill. */
  UINT8 status;
  UINT16 hue_min;
  UINT16 hue_max;
  UINT16 saturation_min;
  UINT16 saturation_max;
} tavra_bt_mesh_light_hsl_range_status_data_t;
typedef struct {
  UINT16 lightness;
  UINT16 x;
  UINT16 y;
  /* The sole time of the record: the status gives either the present or the target colour, and the
     time applies to the transition between them. */
  UINT32 remaining_time;
} tavra_bt_mesh_light_xyl_status_data_t;
/* One layout for two statuses, told apart by events 78 and 80. */
typedef tavra_bt_mesh_light_xyl_status_data_t tavra_bt_mesh_light_xyl_target_status_data_t;
typedef struct {
  UINT8 status;
  UINT16 x_min;
  UINT16 x_max;
  UINT16 y_min;
  UINT16 y_max;
} tavra_bt_mesh_light_xyl_range_status_data_t;
typedef struct {
  UINT8 present_onoff;
  UINT8 target_onoff;
  UINT32 remaining_time;
} tavra_bt_mesh_light_lc_light_onoff_status_data_t;
typedef struct {
  UINT16 id;
  /* The number of valid bytes in `value`, at most MESH_LC_PROPERTY_VALUE_MAX. Read no further than
     this, since properties differ in width. */
  UINT16 len;
  UINT8 value[MESH_LC_PROPERTY_VALUE_MAX];
} tavra_bt_mesh_light_lc_property_status_data_t;

/* ---- sensor records ---- */

#define MESH_SENSOR_RAW_VALUE_MAX 12
/* The capacity of the lists in the sensor records below. A count member beside such a list must
   not exceed it, and a remote node may have more entries than one record can show. */
#define MESH_SENSOR_LIST_MAX 5
typedef struct {
  UINT16 property_id;
} tavra_bt_mesh_sensor_get_t;
typedef struct {
  UINT16 property_id;
  /* Bytes of `raw_valuex` in use, at most MESH_SENSOR_RAW_VALUE_MAX. The message has no length
     field for the value, so the width has to come from knowledge of the property. */
  UINT8 prop_value_len;
  UINT8 raw_valuex[MESH_SENSOR_RAW_VALUE_MAX];
} tavra_bt_mesh_sensor_column_get_data_t;
typedef struct {
  UINT16 property_id;
  /* One length for both raw values below: the two ends of the series are values of the same
     property and have the same width. */
  UINT8 prop_value_len;
  UINT8 start_index;
  UINT8 end_index;
  UINT8 raw_valuex1[MESH_SENSOR_RAW_VALUE_MAX];
  UINT8 raw_valuex2[MESH_SENSOR_RAW_VALUE_MAX];
} tavra_bt_mesh_sensor_series_get_data_t;
typedef struct {
  /* Two ids are needed: the sensor's property first, then the setting of that sensor. The same
     setting id may exist under several sensors. */
  UINT16 property_id;
  UINT16 setting_property_id;
} tavra_bt_mesh_sensor_setting_get_data_t;
typedef struct {
  UINT16 property_id;
  UINT16 setting_property_id;
  /* The width of the setting's value, which belongs to `setting_property_id` and need not equal
     the width of the sensor's own readings. */
  UINT8 prop_value_len;
  UINT8 setting_raw_val[MESH_SENSOR_RAW_VALUE_MAX];
} tavra_bt_mesh_sensor_setting_set_data_t;
typedef struct {
  /* In the sensor model the divisor is a power of two up to 2^15, which is 32768 and still fits
     here. On the air its exponent takes 7 bits and shares a byte with the trigger type. */
  UINT16 fast_cadence_period_divisor;
  tavra_bool_t trigger_type; /* TRUE: the deltas are percentages */
  /* How wide the two deltas are on the air depends on `trigger_type`: percentages take 16 bits in
     units of 0.01 percent, other deltas have the format of the sensor's property. */
  UINT32 trigger_delta_down;
  UINT32 trigger_delta_up;
  /* On the air this is one byte, the exponent of a power of two in milliseconds, so 1000 ms has no
     exact form and lies between 512 and 1024. */
  UINT32 min_interval; /* milliseconds */
  /* With `fast_cadence_high` this bounds the readings that are published at the faster rate. In
     the sensor model a low above the high turns the range round, and the fast rate applies outside
     it. */
  UINT32 fast_cadence_low;
  UINT32 fast_cadence_high;
} tavra_bt_mesh_sensor_cadence_t;
typedef struct {
  UINT16 property_id;
  /* The cadence message does not state the width of its values, so it has to be given here. It
     covers the fast cadence limits, and the deltas as well when they are not percentages. */
  UINT8 prop_value_len;
  tavra_bt_mesh_sensor_cadence_t cadence_data;
} tavra_bt_mesh_sensor_cadence_set_data_t;
typedef tavra_bt_mesh_sensor_get_t tavra_bt_mesh_sensor_descriptor_get_t;
typedef struct {
  UINT16 property_id;
  /* In the sensor model the two tolerances are 12 bits each and share 3 bytes. With the id and the
     three single bytes below, one descriptor takes 8 bytes on the air. */
  UINT16 positive_tolerance;
  UINT16 negative_tolerance;
  UINT8 sampling_function;
  UINT8 measurement_period;
  UINT8 update_interval;
} tavra_bt_mesh_sensor_descriptor_data_t;
typedef struct {
  /* Valid entries of `descriptor_list`, at most MESH_SENSOR_LIST_MAX. */
  UINT8 num_descriptors;
  tavra_bt_mesh_sensor_descriptor_data_t descriptor_list[MESH_SENSOR_LIST_MAX];
} tavra_bt_mesh_sensor_descriptor_status_data_t;
typedef struct {
  UINT16 property_id;
  /* Says how many bytes of `raw_value` were received. The bytes are the property's raw form, and
     their meaning follows from `property_id`. */
  UINT8 prop_value_len;
  UINT8 raw_value[MESH_SENSOR_RAW_VALUE_MAX];
} tavra_bt_mesh_sensor_status_data_t;
typedef struct {
  /* The struct has no length of its own: the record that contains it gives the widths, and the
     three arrays have to be read together with that record. */
  UINT8 raw_valuex[MESH_SENSOR_RAW_VALUE_MAX];
  UINT8 column_width[MESH_SENSOR_RAW_VALUE_MAX];
  UINT8 raw_valuey[MESH_SENSOR_RAW_VALUE_MAX];
} tavra_bt_mesh_sensor_column_data_t;
typedef struct {
  UINT16 property_id;
  UINT8 prop_value_len;
  /* Check this before `column_data`. In the sensor model a node without the requested column
     answers with the id and the X value but with no width and no Y value. */
  UINT8 is_column_present;
  tavra_bt_mesh_sensor_column_data_t column_data;
} tavra_bt_mesh_sensor_column_status_data_t;
typedef struct {
  UINT16 property_id;
  UINT8 prop_value_len;
  /* Valid entries of `column_list`, at most MESH_SENSOR_LIST_MAX. With three 12-byte arrays per
     column the list takes 180 bytes. */
  UINT8 no_of_columns;
  tavra_bt_mesh_sensor_column_data_t column_list[MESH_SENSOR_LIST_MAX];
} tavra_bt_mesh_sensor_series_status_data_t;
typedef struct {
  UINT16 property_id;
  /* Check this before `cadence_data`: a sensor without a cadence state answers with its id alone. */
  UINT8 is_data_present;
  tavra_bt_mesh_sensor_cadence_t cadence_data;
} tavra_bt_mesh_sensor_cadence_status_data_t;
typedef struct {
  UINT16 property_id;
  /* Counts the valid entries of the list, at most MESH_SENSOR_LIST_MAX. The list holds ids alone;
     a value has to be fetched with a setting get for the pair of ids. */
  UINT8 num_setting_property_id;
  UINT16 setting_property_id_list[MESH_SENSOR_LIST_MAX];
} tavra_bt_mesh_sensor_settings_status_data_t;
typedef struct {
  UINT16 setting_property_id;
  UINT8 access;
  /* Bytes of `val` that count, at most MESH_SENSOR_RAW_VALUE_MAX. */
  UINT8 value_len;
  UINT8 val[MESH_SENSOR_RAW_VALUE_MAX];
} tavra_bt_mesh_sensor_setting_t;
typedef struct {
  UINT16 property_id;
  tavra_bt_mesh_sensor_setting_t setting;
} tavra_bt_mesh_sensor_setting_status_data_t;

/* ---- scene, scheduler and time records ---- */

enum { MESH_SCENE_REQUEST_STORE = 0, MESH_SCENE_REQUEST_DELETE = 1, MESH_SCENE_REQUEST_GET = 2 };
typedef struct {
  /* One of the MESH_SCENE_REQUEST_ values, which lets one function send three different messages.
     In the scene model a get has no parameters, so `scene_number` matters for store and delete. */
  UINT8 type;
  UINT16 scene_number;
} tavra_bt_mesh_scene_request_t;
typedef struct {
  UINT16 scene_number;
  UINT32 transition_time;
  UINT16 delay;
} tavra_bt_mesh_scene_recall_t;
typedef struct {
  /* The scene status has a 3-byte form, this code and the current scene, and a 6-byte form that
     adds the target scene and the time. A failed recall is answered by this same record, so read
     the code first. */
  UINT8 status_code;
  UINT16 current_scene;
  UINT16 target_scene;
  UINT32 remaining_time;
} tavra_bt_mesh_scene_status_data_t;
#define MESH_SCENE_REGISTER_MAX 100
typedef struct {
  UINT8 status_code;
  UINT16 current_scene;
  /* Valid entries of `scene`. At most MESH_SCENE_REGISTER_MAX fit, although 380 parameter bytes
     could carry more numbers than that, so code that fills the list has to stop at the array's
     size and not at the message's end. */
  UINT8 scene_num;
  /* Scene numbers are 16 bits wide and the entries 32, so the array cannot be copied straight from
     the message: each number has to be widened. */
  UINT32 scene[MESH_SCENE_REGISTER_MAX];
} tavra_bt_mesh_scene_register_status_data_t;
typedef struct {
  /* The scheduler model has 16 entries, so 0 to 15 are the numbers it can address. */
  UINT8 action_number;
} tavra_bt_mesh_scheduler_action_get_t;
typedef struct {
  UINT8 action_number;
  UINT8 year;
  /* In the scheduler model a mask of 12 bits, one per month starting with January, which is why it
     needs more than a byte: January and March together are 0x0005. `day_of_week` is a mask in the
     same way, with 7 bits from Monday. */
  UINT16 month;
  UINT8 day;
  UINT8 hour;
  UINT8 minute;
  UINT8 second;
  UINT8 day_of_week;
  UINT8 action;
  /* Milliseconds here; in the action message it is a single transition-time byte, and the whole
     action packs into 80 bits, 10 bytes. */
  UINT32 transition_time;
  UINT16 scene_number;
} tavra_bt_mesh_scheduler_action_data_t;
typedef struct {
  /* In the scheduler model one bit per entry, set where an action is defined: 0x0005 means entries
     0 and 2. The contents of an entry come with an action get. */
  UINT16 actions;
} tavra_bt_mesh_scheduler_status_t;
typedef struct {
  /* 40 bits on the air, hence the helpers mc_put40 and mc_get40; the upper 24 bits of the member
     cannot be sent. */
  UINT64 tai_seconds;
  UINT8 subsecond;
  UINT8 uncertainty;
  UINT8 time_authority;
  /* In the time model this is 15 bits that share two bytes with the 1-bit `time_authority`, and
     the raw number is 255 above the difference in seconds: 37 seconds is 292 on the air. */
  UINT16 tai_utc_delta_current;
  /* On the air this counts quarters of an hour from a zero at 0x40, so that zones west of UTC fit
     an unsigned byte: 0x44 is four quarters, one hour ahead. */
  UINT8 time_zone_offset_current;
} tavra_bt_mesh_time_state_msg_t;
typedef struct {
  UINT8 time_zone_offset_new;
  /* The moment the new offset takes effect, on the TAI scale and limited to 40 bits on the air
     like `tai_seconds`. It is not UTC: the two differ by the current TAI-UTC delta. */
  UINT64 tai_of_zone_change;
} tavra_bt_mesh_time_zone_set_t;
typedef struct {
  UINT8 time_zone_offset_current;
  UINT8 time_zone_offset_new;
  UINT64 tai_of_zone_change;
} tavra_bt_mesh_time_zone_status_t;
typedef struct {
  UINT16 tai_utc_delta_new;
  UINT64 tai_of_delta_change;
} tavra_bt_mesh_time_tai_utc_delta_set_t;
typedef struct {
  UINT16 tai_utc_delta_current;
  /* Differs from the current delta around a leap second: a node applies this one from
     `tai_of_delta_change` on. */
  UINT16 tai_utc_delta_new;
  UINT64 tai_of_delta_change;
} tavra_bt_mesh_time_tai_utc_delta_status_t;
typedef struct {
  UINT8 role;
} tavra_bt_mesh_time_role_msg_t;

/* ---- initialisation ---- */

/* Per-element clients: the state array is taken on first use; the element's entry is reset
 * (TID 0, its outstanding requests dropped) and keeps the callback. */
void tavra_bt_mesh_model_onoff_client_init(UINT8 element_idx,
                                           tavra_bt_mesh_onoff_client_callback_t callback,
                                           tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_level_client_init(UINT8 element_idx,
                                           tavra_bt_mesh_level_client_callback_t callback,
                                           tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_power_onoff_client_init(UINT8 element_idx,
                                                 tavra_bt_mesh_power_onoff_client_callback_t callback,
                                                 tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_power_level_client_init(UINT8 element_idx,
                                                 tavra_bt_mesh_power_level_client_callback_t callback,
                                                 tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_property_client_init(UINT8 element_idx,
                                              tavra_bt_mesh_property_client_callback_t callback,
                                              tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_light_lightness_client_init(
    UINT8 element_idx, tavra_bt_mesh_light_lightness_client_callback_t callback,
    tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_light_ctl_client_init(UINT8 element_idx,
                                               tavra_bt_mesh_light_ctl_client_callback_t callback,
                                               tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_light_hsl_client_init(UINT8 element_idx,
                                               tavra_bt_mesh_light_hsl_client_callback_t callback,
                                               tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_light_xyl_client_init(UINT8 element_idx,
                                               tavra_bt_mesh_light_xyl_client_callback_t callback,
                                               tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_light_lc_client_init(UINT8 element_idx,
                                              tavra_bt_mesh_light_lc_client_callback_t callback,
                                              tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_scene_client_init(UINT8 element_idx,
                                           tavra_bt_mesh_scene_client_callback_t callback,
                                           tavra_bool_t is_provisioned);
/* Takes its own callback type, with an element index and an address instead of a context. A
   callback written for the other clients does not fit here, and this one must not release the
   received context. */
void tavra_bt_mesh_model_sensor_client_init(UINT8 element_idx,
                                            tavra_bt_mesh_sensor_client_callback_t callback,
                                            tavra_bool_t is_provisioned);
/* Single-instance clients: only the callback is kept (the time client keeps its first). */
void tavra_bt_mesh_model_default_transition_time_client_init(
    UINT8 element_idx, tavra_bt_mesh_default_transition_time_client_callback_t callback,
    tavra_bool_t is_provisioned);
/* Has no element index because one state serves the whole node. Calling it again drops the
   requests still outstanding, so a late status no longer ends them. */
void tavra_bt_mesh_model_battery_client_init(tavra_bt_mesh_battery_client_callback_t callback,
                                             tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_location_client_init(tavra_bt_mesh_location_client_callback_t callback,
                                              tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_scheduler_client_init(tavra_bt_mesh_scheduler_client_callback_t callback,
                                               tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_time_client_init(tavra_bt_mesh_time_client_callback_t callback,
                                          tavra_bool_t is_provisioned);

/* ---- sends: each takes the context and returns the reliable send's result ---- */

typedef tavra_bt_mesh_event_t mesh_ev_t;
/* The context is given up with the call, also when the result is TAVRA_BT_ERROR, since the
   refusing paths release it. The caller must not use or release it afterwards. */
tavra_result_t tavra_bt_mesh_model_onoff_client_send_get(mesh_ev_t *p_event);
/* The context's reply flag, set before the call, picks between the acknowledged and the
   unacknowledged message (mc_opcode). Without a reply there is no status to expect, so the outcome
   shows in event 255. */
tavra_result_t tavra_bt_mesh_model_onoff_client_send_set(mesh_ev_t *p_event,
                                                         const tavra_bt_mesh_onoff_set_data_t *p);
tavra_result_t tavra_bt_mesh_model_level_client_send_get(mesh_ev_t *p_event);
/* The level, delta and move sets of an element draw their TIDs from the same state, so a level set
   between two deltas moves the counter on. */
tavra_result_t tavra_bt_mesh_model_level_client_send_set(mesh_ev_t *p_event,
                                                         const tavra_bt_mesh_level_set_level_t *p);
tavra_result_t tavra_bt_mesh_model_level_client_send_delta_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_level_set_delta_t *p);
tavra_result_t tavra_bt_mesh_model_level_client_send_move_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_level_set_move_t *p);
tavra_result_t tavra_bt_mesh_model_default_transition_time_client_send_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_default_transition_time_client_send_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_default_transition_time_data_t *p);
tavra_result_t tavra_bt_mesh_model_power_onoff_client_send_onpowerup_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_power_onoff_client_send_onpowerup_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_power_onoff_data_t *p);
tavra_result_t tavra_bt_mesh_model_power_level_client_send_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_power_level_client_send_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_power_level_set_level_t *p);
/* There is no matching set: in the mesh models the last power is kept by the server itself and can
   only be read. */
tavra_result_t tavra_bt_mesh_model_power_level_client_send_last_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_power_level_client_send_default_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_power_level_client_send_default_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_power_default_data_t *p);
tavra_result_t tavra_bt_mesh_model_power_level_client_send_range_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_power_level_client_send_range_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_power_level_range_set_data_t *p);
tavra_result_t tavra_bt_mesh_battery_client_send_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_location_client_send_global_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_location_client_send_local_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_location_client_send_global_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_location_global_data_t *p);
tavra_result_t tavra_bt_mesh_model_location_client_send_local_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_location_local_data_t *p);
tavra_result_t tavra_bt_mesh_model_property_client_send_properties_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_properties_get_data_t *p);
tavra_result_t tavra_bt_mesh_model_property_client_send_property_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_property_get_data_t *p);
tavra_result_t tavra_bt_mesh_model_property_client_send_property_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_property_set_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_lightness_actual_set_t *p);
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_linear_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_linear_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_lightness_linear_set_t *p);
/* Read-only in the lightness model, like the last power level above: the server updates it
   whenever the light is on. */
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_last_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_default_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_default_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_lightness_default_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_range_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_range_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_lightness_range_set_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_ctl_set_t *p);
/* In the mesh models the temperature server sits on an element of its own, so the context has to
   address that element and not the one of the CTL server. */
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_temperature_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_temperature_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_ctl_temperature_set_t *p);
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_default_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_default_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_ctl_default_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_temperature_range_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_temperature_range_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_ctl_temperature_range_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_hsl_set_t *p);
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_target_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_default_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_default_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_hsl_default_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_range_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_range_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_hsl_range_set_data_t *p);
/* Hue and saturation have server models on separate elements in the mesh models. The context for
   these four functions addresses those elements, while the combined HSL messages go to the main
   one. */
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_hue_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_hue_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_hsl_hue_set_t *p);
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_saturation_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_saturation_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_hsl_saturation_set_t *p);
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_xyl_set_t *p);
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_target_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_default_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_default_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_xyl_default_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_range_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_range_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_xyl_range_set_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_mode_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_mode_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_lc_mode_set_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_occupancy_mode_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_occupancy_mode_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_lc_occupancy_mode_set_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_light_onoff_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_light_onoff_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_lc_light_onoff_set_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_property_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_lc_property_get_data_t *p);
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_property_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_light_lc_property_set_data_t *p);

tavra_result_t tavra_bt_mesh_model_sensor_client_descriptor_send_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_sensor_descriptor_get_t *p);
tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_send_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_sensor_get_t *p);
/* The record has to name the width of its raw value, because the request carries the value without
   a length and the receiver splits it by the property's format. */
tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_column_send_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_sensor_column_get_data_t *p);
tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_series_send_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_sensor_series_get_data_t *p);
tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_setting_send_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_sensor_setting_get_data_t *p);
tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_setting_send_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_sensor_setting_set_data_t *p);
tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_settings_send_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_sensor_get_t *p);
tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_cadence_send_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_sensor_get_t *p);
tavra_result_t tavra_bt_mesh_model_sensor_client_sensor_cadence_send_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_sensor_cadence_set_data_t *p);

/* Sends a store, a delete or a get depending on the record's `type`. A recall is separate because
   it alone among the scene requests carries a TID and a transition. */
tavra_result_t tavra_bt_mesh_model_scene_client_send_request(
    mesh_ev_t *p_event, const tavra_bt_mesh_scene_request_t *p);
tavra_result_t tavra_bt_mesh_model_scene_client_send_recall(mesh_ev_t *p_event,
                                                            const tavra_bt_mesh_scene_recall_t *p);
tavra_result_t tavra_bt_mesh_model_scene_client_send_register_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_scheduler_client_send_get(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_scheduler_client_send_action_get(
    mesh_ev_t *p_event, const tavra_bt_mesh_scheduler_action_get_t *p);
tavra_result_t tavra_bt_mesh_model_scheduler_client_send_action_set(
    mesh_ev_t *p_event, const tavra_bt_mesh_scheduler_action_data_t *p);
tavra_result_t tavra_bt_mesh_model_time_client_time_get_send(mesh_ev_t *p_event);
/* The time model defines no unacknowledged form for its set messages, so a set of the time, the
   zone, the delta or the role is answered with the matching status. */
tavra_result_t tavra_bt_mesh_model_time_client_time_set_send(
    mesh_ev_t *p_event, const tavra_bt_mesh_time_state_msg_t *p);
tavra_result_t tavra_bt_mesh_model_time_client_time_zone_get_send(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_time_client_time_zone_set_send(
    mesh_ev_t *p_event, const tavra_bt_mesh_time_zone_set_t *p);
tavra_result_t tavra_bt_mesh_model_time_client_tai_utc_delta_get_send(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_time_client_tai_utc_delta_set_send(
    mesh_ev_t *p_event, const tavra_bt_mesh_time_tai_utc_delta_set_t *p);
tavra_result_t tavra_bt_mesh_model_time_client_time_role_get_send(mesh_ev_t *p_event);
tavra_result_t tavra_bt_mesh_model_time_client_time_role_set_send(
    mesh_ev_t *p_event, const tavra_bt_mesh_time_role_msg_t *p);

/* Publication variants: a context of their own for the element, sent to the model's
 * publication; TAVRA_NOT_FOUND when none can be made. */
tavra_result_t tavra_bt_mesh_model_onoff_client_get(UINT8 element_idx);
/* No context is passed, so the caller has nothing to release in any outcome. The destination comes
   from the publication settings of the model and cannot be chosen here. */
tavra_result_t tavra_bt_mesh_model_onoff_client_set(UINT8 element_idx,
                                                    const tavra_bt_mesh_onoff_set_data_t *p);
tavra_result_t tavra_bt_mesh_model_level_client_get(UINT8 element_idx);
tavra_result_t tavra_bt_mesh_model_level_client_set(UINT8 element_idx, tavra_bool_t is_final,
                                                    const tavra_bt_mesh_level_set_level_t *p);
tavra_result_t tavra_bt_mesh_model_level_client_delta_set(UINT8 element_idx, tavra_bool_t is_final,
                                                          const tavra_bt_mesh_level_set_delta_t *p);
tavra_result_t tavra_bt_mesh_model_level_client_move_set(UINT8 element_idx, tavra_bool_t is_final,
                                                         const tavra_bt_mesh_level_set_move_t *p);

/* ---- message handlers: (context, parameters, length); with model id 0xFFFF they only tell
 * whether the opcode is one of their statuses ---- */

typedef tavra_bool_t mesh_model_handler_t(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                          UINT16 data_len);
/* The typedef names a function type, so these lines declare functions and not pointers. A
   definition cannot use the typedef and has to spell out its parameters; a change to the typedef
   then has to be repeated there. */
mesh_model_handler_t tavra_bt_mesh_model_onoff_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_level_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_default_transition_time_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_power_onoff_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_power_level_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_battery_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_location_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_property_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_light_lightness_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_light_ctl_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_light_hsl_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_light_xyl_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_light_lc_client_message_handler;
/* Unlike the handlers whose callback takes over the context, the sensor client keeps the received
   context and releases it after the callback returns, so record and context are valid during the
   call and not later. */
mesh_model_handler_t tavra_bt_mesh_model_sensor_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_scene_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_scheduler_client_message_handler;
mesh_model_handler_t tavra_bt_mesh_model_time_client_message_handler;

/* Relays that pass the on/off and default transition time statuses (and, for lightness, the
 * power on/off status) to the callback of the event's element; nothing installs them. */
void power_onoff_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                        void *p_data);
/* The parameters match tavra_bt_mesh_model_client_callback_t, so a relay can be given to another
   client's initialisation as its callback. An event outside the relay's list goes no further, and
   mc_relay releases its context. */
void light_lightness_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                            void *p_data);

#endif /* MESH_MODEL_CLIENTS_H */
