/* The configuration client: one configuration message per request, sent to the node under its
 * device key through the reliable-send queue; each status that comes back is checked, paired
 * with the request it answers and reported to the application as a numbered event with a
 * decoded record. It also carries the scanning side of the remote provisioning client and
 * hands link statuses, link reports and PDU reports to the provisioner library. Stack task. */
#ifndef MESH_CONFIG_CLIENT_H
#define MESH_CONFIG_CLIENT_H

#include "mesh/core/mesh_event.h"

/* Event codes to the application. */
#define MESH_CFG_EVT_NODE_RESET_STATUS 210
#define MESH_CFG_EVT_FRIEND_STATUS 211
#define MESH_CFG_EVT_GATT_PROXY_STATUS 212
#define MESH_CFG_EVT_RELAY_STATUS 213
#define MESH_CFG_EVT_BEACON_STATUS 214
#define MESH_CFG_EVT_DEFAULT_TTL_STATUS 215
#define MESH_CFG_EVT_NODE_IDENTITY_STATUS 216
#define MESH_CFG_EVT_MODEL_PUB_STATUS 217
#define MESH_CFG_EVT_MODEL_SUBS_STATUS 218
#define MESH_CFG_EVT_MODEL_SUBS_LIST 219
#define MESH_CFG_EVT_NETKEY_STATUS 220
#define MESH_CFG_EVT_NETKEY_LIST 221
#define MESH_CFG_EVT_APPKEY_STATUS 222
#define MESH_CFG_EVT_APPKEY_LIST 223
#define MESH_CFG_EVT_MODEL_APP_BIND_STATUS 224
#define MESH_CFG_EVT_MODEL_APP_LIST 225
#define MESH_CFG_EVT_COMPOSITION_DATA_STATUS 226
#define MESH_CFG_EVT_HEARTBEAT_SUBS_STATUS 227
#define MESH_CFG_EVT_HEARTBEAT_PUB_STATUS 228
#define MESH_CFG_EVT_NETWORK_TRANSMIT_STATUS 229
#define MESH_CFG_EVT_LPN_POLL_TIMEOUT_STATUS 230
#define MESH_CFG_EVT_KEY_REFRESH_PHASE_STATUS 231
/* The numbering jumps from 231 to 240 here. The codes from 240 to 248 belong to the remote
   provisioning side: scanning, links and PDU reports. */
#define MESH_CFG_EVT_SCAN_CAPABILITIES_STATUS 240
#define MESH_CFG_EVT_SCAN_STATUS 241
#define MESH_CFG_EVT_SCAN_REPORT 242
#define MESH_CFG_EVT_SCAN_EXTENDED_REPORT 243
#define MESH_CFG_EVT_LINK_STATUS 244
#define MESH_CFG_EVT_LINK_REPORT 245
/* 246 is not assigned in this list, so code that treats 240 to 248 as one continuous range must
   allow for the gap. */
#define MESH_CFG_EVT_PDU_OUTBOUND_REPORT 247
#define MESH_CFG_EVT_PDU_REPORT 248
#define MESH_CFG_EVT_TX_COMPLETE 255

/* The application's callback: event code, the event (the callback owns it and releases it),
 * the decoded record or null. */
typedef void (*tavra_bt_mesh_config_client_callback_t)(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                                       void *p_data);

/* Drops the padding between members, so a record's size is the sum of its fields: the network
   transmit status takes 1 + 4 = 5 octets instead of 8 with usual alignment. Multi-octet members
   may then sit at odd addresses, so read them through the struct and not through a plain UINT16 or
   UINT32 pointer. An application built separately must use the same packing. */
#define MESH_PACKED __attribute__((packed))

/* The set and status records of beacon, friend and proxy share one layout but are separate types,
   so the compiler rejects a pointer to one passed for another. */
typedef struct MESH_PACKED { UINT8 state; } tavra_bt_mesh_config_beacon_set_data_t;
typedef struct MESH_PACKED { UINT8 state; } tavra_bt_mesh_config_beacon_status_data_t;
typedef struct MESH_PACKED { UINT8 state; } tavra_bt_mesh_config_friend_set_data_t;
/* In the mesh standard friend, proxy and relay states have a third value besides off (0) and on
   (1): 2, feature not supported. Don't test the state as a plain boolean. */
typedef struct MESH_PACKED { UINT8 state; } tavra_bt_mesh_config_friend_status_data_t;
typedef struct MESH_PACKED { UINT8 state; } tavra_bt_mesh_config_gatt_proxy_set_data_t;
typedef struct MESH_PACKED { UINT8 state; } tavra_bt_mesh_config_gatt_proxy_status_data_t;
typedef struct MESH_PACKED { UINT8 page_number; } tavra_bt_mesh_config_composition_data_get_data_t;
/* Variable-length record: a 3-octet header followed by data_len octets. sizeof covers the header
   alone, so copying the struct by assignment loses the composition data. The standard lets a node
   answer with a lower page than the one requested, so read page_number here and don't assume the
   page asked for. */
typedef struct MESH_PACKED {
  UINT8 page_number;
  UINT16 data_len;
  UINT8 data[];
} tavra_bt_mesh_config_composition_data_status_data_t;
typedef struct MESH_PACKED { UINT8 ttl; } tavra_bt_mesh_config_default_ttl_set_data_t;
/* The standard's status message carries a single TTL octet, the node's default. received_ttl is
   therefore not part of that payload and must come from the reception of the message itself. */
typedef struct MESH_PACKED {
  UINT8 ttl;
  UINT8 received_ttl;
} tavra_bt_mesh_config_default_ttl_status_data_t;
/* On air the standard packs count and interval into one octet, three bits for the count (0 to 7)
   and five for the interval step. This record is thus a decoded form and can't be overlaid on a
   payload. */
typedef struct MESH_PACKED {
  UINT8 state;
  UINT8 retransmit_count;
  UINT16 retransmit_interval;
} tavra_bt_mesh_config_relay_set_data_t;
/* A plain alias, unlike the beacon pair: set and status are the same type here, and the compiler
   won't notice if one is used for the other. */
typedef tavra_bt_mesh_config_relay_set_data_t tavra_bt_mesh_config_relay_status_data_t;
typedef struct MESH_PACKED {
  UINT8 count;
  UINT16 interval;
} tavra_bt_mesh_config_network_transmit_set_data_t;
/* interval is 32 bits here but 16 in the set record, so the two differ in size (5 octets against
   3). Convert field by field; don't cast or copy one over the other. */
typedef struct MESH_PACKED {
  UINT8 count;
  UINT32 interval;
} tavra_bt_mesh_config_network_transmit_status_data_t;
typedef struct MESH_PACKED { UINT16 net_key_idx; } tavra_bt_mesh_config_key_refresh_phase_get_data_t;
/* The set request names a transition while the status names the resulting phase, so the two
   numbers need not match: in the standard, transition 3 revokes the old keys and the node then
   reports phase 0. */
typedef struct MESH_PACKED {
  UINT16 net_key_idx;
  UINT8 transition;
} tavra_bt_mesh_config_key_refresh_phase_set_data_t;
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 net_key_idx;
  UINT8 phase;
} tavra_bt_mesh_config_key_refresh_phase_status_data_t;
typedef struct MESH_PACKED { UINT16 net_key_idx; } tavra_bt_mesh_config_node_identity_get_data_t;
typedef struct MESH_PACKED {
  UINT16 net_key_idx;
  UINT8 identity;
} tavra_bt_mesh_config_node_identity_set_data_t;
/* Node identity is kept per subnet, hence the net_key_idx in the request and its echo here. Check
   status first; in the mesh standard 0 is success. */
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 net_key_idx;
  UINT8 identity;
} tavra_bt_mesh_config_node_identity_status_data_t;
/* Names one model on one element. The subscription and application key list requests reuse this
   layout through the aliases below, so a new field here would change all three. */
typedef struct MESH_PACKED {
  UINT16 element_addr;
  UINT16 company_id;
  UINT16 model_id;
} tavra_bt_mesh_config_model_publication_get_data_t;
typedef tavra_bt_mesh_config_model_publication_get_data_t
    tavra_bt_mesh_config_model_subscription_get_data_t;
typedef tavra_bt_mesh_config_model_publication_get_data_t tavra_bt_mesh_config_model_app_get_data_t;
typedef struct MESH_PACKED {
  UINT16 element_addr;
  UINT16 company_id;
  UINT16 model_id;
  /* Sixteen octets so that it can hold a full virtual label UUID as well as a two-octet group or
     unicast address. */
  UINT8 publish_addr[16];
  UINT16 app_key_idx;
  UINT8 credential_flag;
  UINT8 publish_ttl;
  UINT32 publish_period;
  UINT8 publish_retransmit_count;
  UINT16 publish_retransmit_interval;
} tavra_bt_mesh_config_model_publication_set_data_t;
/* publish_addr is two octets here against sixteen in the set record, because a node reports only
   the 16-bit address, which for a virtual label is a hash. The label can't be recovered from this
   record, so the application must keep its own copy. */
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 element_addr;
  UINT16 company_id;
  UINT16 model_id;
  UINT16 publish_addr;
  UINT16 app_key_idx;
  UINT8 credential_flag;
  UINT8 publish_ttl;
  UINT32 publish_period;
  UINT8 publish_retransmit_count;
  UINT16 publish_retransmit_interval;
} tavra_bt_mesh_config_model_publication_status_data_t;
#define MESH_SUBS_OP_ADD 0
#define MESH_SUBS_OP_DELETE 1
#define MESH_SUBS_OP_OVERWRITE 2
#define MESH_SUBS_OP_DELETE_ALL 3
/* One record serves all four operations. Overwrite replaces the model's whole list with the one
   address given; delete-all has no address on air, so addr carries nothing for it. */
typedef struct MESH_PACKED {
  UINT8 operation;
  UINT16 element_addr;
  UINT16 company_id;
  UINT16 model_id;
  UINT8 addr[16];
} tavra_bt_mesh_config_model_subscription_change_data_t;
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 element_addr;
  UINT16 company_id;
  UINT16 model_id;
  UINT16 addr;
} tavra_bt_mesh_config_model_subscription_status_data_t;
/* An 8-octet header followed by num_addr 16-bit entries: three addresses make 8 + 3 * 2 = 14
   octets. An empty list is the header alone, and addr[0] must not be read then. */
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 element_addr;
  UINT16 company_id;
  UINT16 model_id;
  UINT8 num_addr;
  UINT16 addr[];
} tavra_bt_mesh_config_model_subscription_list_data_t;
/* Key indexes are 12-bit values in the mesh standard, so net_key_idx runs from 0 to 0xFFF although
   the field is wider. A delete request carries just the index on air, so net_key matters for the
   operations that install key material. */
typedef struct MESH_PACKED {
  UINT8 operation;
  UINT16 net_key_idx;
  UINT8 net_key[16];
} tavra_bt_mesh_config_netkey_change_data_t;
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 net_key_idx;
} tavra_bt_mesh_config_netkey_status_data_t;
/* The entries start at offset 1, an odd address whenever the record itself is aligned, so index
   them through the struct. */
typedef struct MESH_PACKED {
  UINT8 num_keys;
  UINT16 net_key_idx[];
} tavra_bt_mesh_config_netkey_list_data_t;
/* Carries both indexes because an application key is bound to one network key, and the standard
   sends the pair together. */
typedef struct MESH_PACKED {
  UINT8 operation;
  UINT16 net_key_idx;
  UINT16 app_key_idx;
  UINT8 app_key[16];
} tavra_bt_mesh_config_appkey_change_data_t;
typedef struct MESH_PACKED { UINT16 net_key_idx; } tavra_bt_mesh_config_appkey_get_data_t;
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 net_key_idx;
  UINT16 app_key_idx;
} tavra_bt_mesh_config_appkey_status_data_t;
/* Lists the application keys of one network key only. To learn all keys of a node, first fetch its
   network key list and then ask once per index. */
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 net_key_idx;
  UINT8 num_keys;
  UINT16 app_key_idx[];
} tavra_bt_mesh_config_appkey_list_data_t;
typedef struct MESH_PACKED {
  UINT8 operation;
  UINT16 element_addr;
  UINT16 company_id;
  UINT16 model_id;
  UINT16 app_key_idx;
} tavra_bt_mesh_config_model_app_bind_data_t;
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 element_addr;
  UINT16 company_id;
  UINT16 model_id;
  UINT16 app_key_idx;
} tavra_bt_mesh_config_model_app_bind_status_data_t;
/* Has the same 8-octet header as the subscription list, but the entries are key indexes rather
   than addresses; tell the two apart by the event code, not by their shape. */
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 element_addr;
  UINT16 company_id;
  UINT16 model_id;
  UINT8 num_keys;
  UINT16 app_key_idx[];
} tavra_bt_mesh_config_model_app_list_data_t;
/* period is 32 bits since the standard's longest heartbeat period, 65536 seconds, is one more than
   a UINT16 can hold. */
typedef struct MESH_PACKED {
  UINT16 subscription_src;
  UINT16 subscription_dst;
  UINT32 period;
} tavra_bt_mesh_config_heartbeat_subscription_set_data_t;
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 subscription_src;
  UINT16 subscription_dst;
  UINT32 period;
  UINT16 count;
  UINT8 min_hops;
  UINT8 max_hops;
} tavra_bt_mesh_config_heartbeat_subscription_status_data_t;
/* count is 32 bits here but 16 in the status record, which shifts every later field. The two
   layouts must be filled separately. */
typedef struct MESH_PACKED {
  UINT16 publication_dst;
  UINT32 count;
  UINT32 period;
  UINT8 ttl;
  /* One octet per feature, where the standard sends a single bit field with relay, proxy, friend
     and low power in bits 0 to 3: relay and friend together are 0x0005 on air. */
  UINT8 feature_relay;
  UINT8 feature_proxy;
  UINT8 feature_friend;
  UINT8 feature_low_power;
  UINT16 net_key_idx;
} tavra_bt_mesh_config_heartbeat_publication_set_data_t;
typedef struct MESH_PACKED {
  UINT8 status;
  UINT16 publication_dst;
  UINT16 count;
  UINT32 period;
  UINT8 ttl;
  UINT8 feature_relay;
  UINT8 feature_proxy;
  UINT8 feature_friend;
  UINT8 feature_low_power;
  UINT16 net_key_idx;
} tavra_bt_mesh_config_heartbeat_publication_status_data_t;
/* lpn_addr is the low power node being asked about, not the destination. In the standard the
   request goes to its friend node, which is the one that knows the timeout. */
typedef struct MESH_PACKED { UINT16 lpn_addr; } tavra_bt_mesh_lpn_poll_timeout_get_data_t;
/* The timeout is a 24-bit value on air, hence UINT32. The standard uses 0 when the queried node is
   not a friend of that low power node. */
typedef struct MESH_PACKED {
  UINT16 lpn_addr;
  UINT32 poll_timeout;
} tavra_bt_mesh_lpn_poll_timeout_status_data_t;
typedef struct MESH_PACKED {
  UINT8 scanned_items_limit;
  UINT8 timeout;
  /* uuid is a fixed array with no length, so this flag has to tell a scan for one device from a
     scan for any. */
  UINT8 scan_single_uuid;
  UINT8 uuid[16];
} tavra_bt_mesh_provision_scan_start_data_t;
#define MESH_EXT_SCAN_AD_FILTERS_MAX 7
/* num_ad_filters must not exceed the 7 slots of ad_filter_types. As with the plain scan, a flag
   tells whether uuid is to be used, since the array is there either way. */
typedef struct MESH_PACKED {
  UINT8 timeout;
  UINT8 num_ad_filters;
  UINT8 ad_filter_types[MESH_EXT_SCAN_AD_FILTERS_MAX];
  UINT8 uuid_present;
  UINT8 uuid[16];
} tavra_bt_mesh_provision_scan_extended_start_t;
typedef struct MESH_PACKED {
  UINT8 max_scanned_items;
  UINT8 active_scan_supported;
} tavra_bt_mesh_provision_scan_capabilities_status_data_t;
typedef struct MESH_PACKED {
  UINT8 status;
  UINT8 state;
  UINT8 scanned_items_limit;
  UINT8 timeout;
} tavra_bt_mesh_provision_scan_status_data_t;
typedef struct MESH_PACKED {
  INT8 rssi;
  UINT8 uuid[16];
  UINT16 oob;
  UINT32 uri_hash;
} tavra_bt_mesh_provision_scan_report_data_t;
#define MESH_EXT_SCAN_ADV_DATA_MAX 62
/* A fixed 80-octet record (1 + 16 + 1 + 62) whatever was received. Only the first adv_data_len
   octets of adv_data are meaningful, and that length can't exceed 62. */
typedef struct MESH_PACKED {
  UINT8 status;
  UINT8 uuid[16];
  UINT8 adv_data_len; /* octets of AD structures in adv_data */
  UINT8 adv_data[MESH_EXT_SCAN_ADV_DATA_MAX];
} tavra_bt_mesh_provision_scan_extended_report_data_t;
typedef struct MESH_PACKED { UINT8 status; } tavra_bt_mesh_provision_link_status_data_t;
typedef struct MESH_PACKED {
  UINT8 link_status;
  UINT8 rpr_state;
  UINT8 reason;
} tavra_bt_mesh_provision_link_report_data_t;

/* The callback receives every later event, so install it before sending requests. Its event
   argument passes ownership, so a callback that ignores an event must still release it. */
void tavra_bt_mesh_config_client_init(tavra_bt_mesh_config_client_callback_t callback,
                                      tavra_bool_t is_provisioned);
void tavra_bt_mesh_config_client_connection_state_change(tavra_bool_t is_connected);
tavra_bool_t tavra_bt_mesh_config_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                         const UINT8 *p_data, UINT16 data_len);
tavra_bt_mesh_event_t *mesh_configure_create_event(UINT16 dst, tavra_bool_t retransmit);
/* Takes no length, so the answer can rest only on the octets at addr. */
tavra_bool_t is_virtual_addr(const UINT8 *addr);
/* The 16-bit opcode has room for the one- and two-octet opcodes of the mesh standard, not for
   three-octet vendor ones. p_buffer holds the parameters in their on-air form, not one of the
   packed records above. */
tavra_bool_t mesh_config_client_send(tavra_bt_mesh_event_t *p_event, UINT16 opcode,
                                     const UINT8 *p_buffer, UINT16 len);

/* Request builders: TRUE when the message was handed to the core. */
tavra_bool_t tavra_bt_mesh_config_node_reset(tavra_bt_mesh_event_t *p_event);
/* Requests without a p_data argument have no parameters on air; the event alone says where they
   go. TRUE reports only the hand-over: the node's answer arrives later through the callback. */
tavra_bool_t tavra_bt_mesh_config_beacon_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_config_beacon_set(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_config_beacon_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_composition_data_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_composition_data_get_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_default_ttl_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_config_default_ttl_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_default_ttl_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_gatt_proxy_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_config_gatt_proxy_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_gatt_proxy_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_relay_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_config_relay_set(tavra_bt_mesh_event_t *p_event,
                                            const tavra_bt_mesh_config_relay_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_friend_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_config_friend_set(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_config_friend_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_key_refresh_phase_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_key_refresh_phase_get_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_key_refresh_phase_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_key_refresh_phase_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_node_identity_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_node_identity_get_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_node_identity_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_node_identity_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_model_publication_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_model_publication_get_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_model_publication_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_model_publication_set_data_t *p_data);
/* Add, delete, overwrite and delete-all go out as different messages but are all answered by the
   same subscription status event, 218. */
tavra_bool_t tavra_bt_mesh_config_model_subscription_change(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_model_subscription_change_data_t *p_data);
/* Answered by the list event, 219, and not by the status event that a change produces. */
tavra_bool_t tavra_bt_mesh_config_model_subscription_get(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_model_subscription_get_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_netkey_change(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_netkey_change_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_netkey_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_config_appkey_change(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_appkey_change_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_appkey_get(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_config_appkey_get_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_model_app_bind(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_model_app_bind_data_t *p_data);
/* Answered by event 225 with the model's bound key indexes, while a bind or unbind is answered by
   event 224. */
tavra_bool_t tavra_bt_mesh_config_model_app_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_model_app_get_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_heartbeat_subscription_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_config_heartbeat_subscription_set(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_heartbeat_subscription_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_heartbeat_publication_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_config_heartbeat_publication_set(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_heartbeat_publication_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_lpn_poll_timeout_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_lpn_poll_timeout_get_data_t *p_data);
tavra_bool_t tavra_bt_mesh_config_network_transmit_params_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_config_network_transmit_params_set(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_network_transmit_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_provision_scan_capabilities_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_provision_scan_get(tavra_bt_mesh_event_t *p_event);
/* Start, stop and get are all answered by the scan status, event 241; devices found arrive
   separately as scan reports, event 242. */
tavra_bool_t tavra_bt_mesh_provision_scan_start(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_provision_scan_start_data_t *p_data);
tavra_bool_t tavra_bt_mesh_provision_scan_stop(tavra_bt_mesh_event_t *p_event);
/* Results come as extended reports, event 243, in place of the plain scan reports. */
tavra_bool_t tavra_bt_mesh_provision_scan_extended_start(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_provision_scan_extended_start_t *p_data);

/* The firmware update provider's hook: every subscription status (its record), and every
 * failed subscription add or delete (no record). */
void mesh_fw_provider_process_sub_status(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_model_subscription_status_data_t *p_status);

#endif /* MESH_CONFIG_CLIENT_H */
