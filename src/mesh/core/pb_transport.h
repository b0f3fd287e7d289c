/* PB-ADV: the generic provisioning layer on mesh adverts of AD type 0x29. One link at a time,
 * as the device being provisioned or as the opener (the remote provisioning server). Links,
 * transactions with segmentation, FCS, acknowledgement and retransmission, and the link and
 * transaction time-outs. Stack task only. */
#ifndef MESH_PB_TRANSPORT_H
#define MESH_PB_TRANSPORT_H

#include "server/mesh/tavra_port.h"

/* The largest provisioning PDU a transaction carries. */
#define PB_ADV_MAX_PDU_LEN 66
/* Link Close reasons. */
#define PB_ADV_CLOSE_SUCCESS 0
#define PB_ADV_CLOSE_TIMEOUT 1
#define PB_ADV_CLOSE_FAIL 2

/* One link. */
typedef struct {
  UINT32 conn_id; /* Link ID */
  UINT8 state;    /* 1 opening, 2 open, 3 receiving a segmented transaction */
  UINT8 data[PB_ADV_MAX_PDU_LEN];
  UINT16 data_len; /* length of the last complete received PDU (0 while receiving) */
  UINT8 out_data[PB_ADV_MAX_PDU_LEN]; /* the outgoing PDU; while opening the device UUID */
  UINT16 out_data_len;                /* 0: no transaction outstanding */
  UINT8 sent_transactions;            /* number of the outgoing transaction */
  UINT8 ack_to;                       /* seconds until the next retransmission; 0 off */
  UINT8 trans_to;                     /* seconds until the link is given up; 0 off */
  UINT8 lst_rcv_trans_num;            /* last complete received transaction; 0xFF none */
  UINT8 rcv_trans_num;                /* transaction being received */
  UINT16 data_full_len;               /* its Total Length */
  UINT8 fcs;
  UINT8 fragments_number;   /* SegN + 1 */
  UINT8 received_fragments; /* bit n: segment n arrived */
} BpTransportCb;

/* The core's advert entry: the octets after the AD type (Link ID onward). */
void pb_adv_handle_packet(const UINT8 *packet, UINT8 len);
tavra_bool_t pb_adv_link_open(UINT32 conn_id, const UINT8 *uuid);
tavra_bool_t pb_adv_link_close(UINT32 conn_id, UINT8 reason);
/* Link Close for link conn_id, whether or not the bearer still keeps the link. */
void pb_adv_send_link_close(UINT32 conn_id, UINT8 reason);
tavra_bool_t pb_adv_send_packet(UINT32 conn_id, const UINT8 *packet, UINT16 len);
/* Closes a PB-ADV link on which this node is the device being provisioned (the network layer
 * took a network PDU, so the provisioner has finished). */
void pb_transport_close(void);
void pb_adv_init(void);
void pb_transport_reset(void);
/* The 3GPP TS 27.010 FCS of a block, from a seed (0xFF for a fresh one). */
UINT8 pb_crc8_updateBlock(const UINT8 *data, UINT16 len, UINT8 seed);
UINT8 pb_adv_fcs(const UINT8 *data, UINT16 len);

#endif /* MESH_PB_TRANSPORT_H */
