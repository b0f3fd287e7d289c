/* The mesh network layer: network PDUs built, encrypted and sent on their way (inside the node,
 * to a low power node's queue, over the air); received PDUs screened by NID, decrypted, checked
 * against the network message cache, relayed and handed to the lower transport; the network
 * statistics. */
#ifndef MESH_NETWORK_LAYER_H
#define MESH_NETWORK_LAYER_H

#include "mesh/core/mesh_event.h"
#include "mesh/core/mesh_node.h"

/* Network PDU layout. */
#define MESH_NET_HDR_LEN 9
#define MESH_NET_MIN_PDU_LEN 14
#define MESH_NET_TRANSPORT_MAX 16
#define MESH_NET_MIC_LEN_CTL 8
#define MESH_NET_MIC_LEN_ACCESS 4
#define MESH_NET_PDU_MAX (MESH_NET_HDR_LEN + MESH_NET_TRANSPORT_MAX + MESH_NET_MIC_LEN_CTL)
/* Spare octets in front of a PDU to be sent, for the AD length and type. */
#define MESH_NET_ADV_HDR_LEN 2
#define MESH_AD_TYPE_MESH_MESSAGE 0x2A

/* Delivery mask of a PDU. */
#define MESH_NET_DELIVER_ADV 0x01
#define MESH_NET_DELIVER_GATT 0x02
#define MESH_NET_DELIVER_RELAY 0x03
#define MESH_NET_DELIVER_LOCAL 0x04
#define MESH_NET_DELIVER_LPN 0x08

/* Bearers of a received PDU. */
#define MESH_BEARER_ADV 0
#define MESH_BEARER_GATT 1
#define MESH_BEARER_PROXY_CFG 255

/* Addresses. */
#define MESH_ADDR_IS_UNICAST(a) ((a) != 0 && ((a) & 0x8000) == 0)
#define MESH_ADDR_IS_GROUP_OR_VIRT(a) (((a) & 0x8000) != 0)
#define MESH_ADDR_IS_VIRTUAL(a) (((a) & 0xC000) == 0x8000)
#define MESH_ADDR_ALL_PROXIES 0xFFFC
#define MESH_ADDR_ALL_FRIENDS 0xFFFD
#define MESH_ADDR_ALL_RELAYS 0xFFFE
#define MESH_ADDR_ALL_NODES 0xFFFF

/* Key slot lookups of find_netkey_. */
#define MESH_NETKEY_FIND_FREE 0xFFFF
#define MESH_NETKEY_FIND_FIRST 0xFFFE

/* Network message cache. */
#define MESH_NET_CACHE_SIZE 20
typedef struct {
  UINT16 src;
  UINT32 seq;
  UINT32 iv_idx; /* low octet of the IV index */
} NetworkLayerCacheItem;
extern UINT8 tavra_bt_mesh_core_net_cache_size;
extern NetworkLayerCacheItem *network_layer_cache;
extern UINT8 network_layer_cache_pos;

typedef struct {
  UINT32 received_msg_cnt;
  UINT32 received_proxy_cfg_msg_cnt;
  UINT32 relayed_msg_cnt;
  UINT32 accepted_unicast_msg_cnt;
  UINT32 accepted_group_msg_cnt;
  UINT32 received_for_lpn_msg_cnt;
  UINT32 dropped_invalid_msg_cnt;
  UINT32 dropped_by_nid_msg_cnt;
  UINT32 dropped_not_decrypted_msg_cnt;
  UINT32 dropped_by_net_cache_msg_cnt;
  UINT32 not_relayed_by_ttl_msg_cnt;
  UINT32 dropped_group_msg_cnt;
  UINT32 sent_adv_msg_cnt;
  UINT32 sent_adv_unicast_msg_cnt;
  UINT32 sent_adv_group_msg_cnt;
  UINT32 sent_gatt_msg_cnt;
  UINT32 sent_proxy_cfg_msg_cnt;
  UINT32 sent_proxy_clnt_msg_cnt;
  UINT32 sent_net_credentials_msg_cnt;
  UINT32 sent_frnd_credentials_msg_cnt;
} tavra_bt_mesh_core_statistics_t;
extern tavra_bt_mesh_core_statistics_t network_layer_stats;

/* One network PDU under SEQ seq, or 0xFFFFFFFF: the node's next SEQ. */
BOOLEAN network_layer_send(const UINT8 *ctrl_field, UINT8 ctrl_field_len, const UINT8 *payload,
                           UINT8 payload_len, UINT8 net_key_idx, int sec_type, UINT8 ctl,
                           UINT16 src, UINT16 dst, UINT8 ttl, UINT32 seq, UINT8 tx_bearer_idx,
                           tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                           tavra_bt_mesh_event_t *p_event);
/* The segments of one message not yet acknowledged, starting after segLst; returns the last one
 * sent. *p_seq_auth, unless 0xFFFFFFFF, is the SEQ segment 0 goes under (the message's
 * SeqAuth); it reads 0xFFFFFFFF once that segment went. Every other segment takes a fresh
 * SEQ. */
UINT8 network_layer_send_segments(UINT8 *ctrl_field, const UINT8 *app_payload,
                                  UINT16 app_payload_len, UINT8 segLst, UINT32 blockAck,
                                  UINT32 *p_seq_auth, UINT8 net_key_idx, int sec_type, UINT8 ctl,
                                  UINT16 src, UINT16 dst, UINT8 ttl, UINT8 bearer,
                                  tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                                  tavra_bt_mesh_event_t *p_event);
BOOLEAN network_layer_handle(const UINT8 *msg_data, UINT8 msg_len, INT8 rssi, UINT8 bearer);
void network_layer_cache_init(void);
BOOLEAN network_layer_cache_valid(UINT16 src_id, UINT32 seq, UINT32 iv_idx);
BOOLEAN find_netkey_(UINT16 global_idx, UINT8 *p_idx);
BOOLEAN network_layer_has_nid(UINT8 nid);
/* A received proxy configuration message: its sender, opcode, parameters and key slot. */
BOOLEAN network_layer_handle_proxy_config_msg_(UINT16 src, UINT8 opcode, const UINT8 *params,
                                               UINT8 params_len, UINT8 net_key_idx);
/* The proxy output filter's address list: add (TRUE when listed afterwards) and remove. */
BOOLEAN network_layer_add_filter(UINT16 addr);
void network_layer_del_filter(UINT16 addr);
/* TRUE when addr is in the filter's list, with its position in *p_idx (when given). */
BOOLEAN mesh_find_filter_addr(UINT16 addr, UINT8 *p_idx);
/* Sends Filter Status under the key slot the configuration message came on. */
BOOLEAN network_layer_send_filter_status_(UINT8 net_key_idx);
/* Room of the filter's list. */
extern UINT8 tavra_bt_mesh_core_proxy_out_flt_addr_max_num;

void tavra_bt_mesh_core_statistics_get(tavra_bt_mesh_core_statistics_t *p_data);
void tavra_bt_mesh_core_statistics_reset(void);

#endif /* MESH_NETWORK_LAYER_H */
