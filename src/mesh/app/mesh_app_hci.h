/* Host commands and events: the framing [opcode][length][parameters] (little-endian), the
 * dispatch of a command (the core's test signals first, then the application), the model
 * command header that becomes a message context, and the events every application sends. */
#ifndef MESH_APP_HCI_H
#define MESH_APP_HCI_H

#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_event.h"

/* A host command's header: opcode and parameter length. */
#define MESH_HCI_CMD_HDR_LEN 4
/* Event opcodes are this plus an index 0..255. */
#define MESH_HCI_EVENT_BASE 0x1600
#define MESH_HCI_EVENT_COMMAND_STATUS 0x1600
#define MESH_HCI_EVENT_TX_COMPLETE 0x1601
#define MESH_HCI_EVENT_CORE_SEQ_CHANGED 0x16FC
/* The parameters of one event: the data field of the core-event message. */
#define MESH_HCI_EVENT_PARAMS_MAX 1024

/* The model command header: ttl, dst, app_key_idx, element_idx, reply, retransmit count and
 * interval, reply timeout, group count; then the group addresses. */
#define MESH_HCI_MODEL_HDR_LEN 12
/* A ttl of 128 and above keeps the node's default TTL. */
#define MESH_HCI_TTL_KEEP_DEFAULT 0x80

/* The header of every event that reports a message exchanged with a remote model. */
#define MESH_HCI_EVENT_HDR_LEN 13
typedef struct {
  UINT16 src;
  UINT16 dst;
  UINT16 app_key_idx;
  UINT8 element_idx;
  INT8 rssi;
  UINT8 ttl;
  UINT16 company_id;
  UINT16 opcode;
  UINT8 data[TAVRA_TRANSPORT_BUFFER_SIZE - MESH_HCI_EVENT_HDR_LEN];
} __attribute__((packed)) tavra_bt_mesh_hci_event_t;
static_assert(sizeof(tavra_bt_mesh_hci_event_t) == TAVRA_TRANSPORT_BUFFER_SIZE);

/* Transmit status of a finished send. */
#define MESH_TX_STATUS_DONE 0
#define MESH_TX_STATUS_NO_REPLY 1
#define MESH_TX_STATUS_CANCELLED 2
/* At most this many addresses fit a transmit-complete event's 1024 parameter bytes. */
#define MESH_HCI_TX_COMPLETE_ADDR_MAX ((MESH_HCI_EVENT_PARAMS_MAX - 18) / 2)

/* Runs one host command in a heap block of length bytes and frees the block. */
UINT32 mesh_application_proc_rx_cmd(UINT8 *p_buffer, UINT32 length);

tavra_bt_mesh_event_t *tavra_bt_mesh_create_event_from_tavra_hci(UINT16 opcode,
                                                                 UINT16 company_id,
                                                                 UINT16 model_id, UINT8 **p_data,
                                                                 UINT32 *p_len);
/* Readers of the older 11-byte model command header (dst, app_key_idx, element_idx, reply,
 * retransmit count and interval, reply timeout, group count at octets 9-10, then the group
 * list), which nothing in this daemon sends. The element index at octet 4, or 0xFF when the
 * header is cut short; skipping moves *p_data and *p_len past the header and its group list,
 * FALSE (nothing moved) when they go beyond the bytes present. */
#define MESH_HCI_OLD_MODEL_HDR_LEN 11
UINT8 tavra_bt_mesh_get_element_idx_from_tavra_hci(const UINT8 *p_data, UINT32 len);
tavra_bool_t tavra_bt_mesh_skip_tavra_hci_hdr(UINT8 **p_data, UINT32 *p_len);

tavra_bt_mesh_hci_event_t *tavra_bt_mesh_create_hci_event(const tavra_bt_mesh_event_t *p_event);
tavra_bt_mesh_hci_event_t *tavra_bt_mesh_alloc_hci_event(UINT8 element_idx);
void mesh_transport_send_data(UINT16 opcode, UINT8 *p_buf, UINT16 length);
void tavra_bt_mesh_send_hci_tx_complete(tavra_bt_mesh_hci_event_t *p_hci_event,
                                        const tavra_bt_mesh_event_t *p_event);
void mesh_app_hci_send_seq_changed(const tavra_bt_mesh_core_state_seq_t *p_seq);
void mesh_app_hci_init(void);
/* The event's name in the trace ("unknown" for an unnamed or foreign opcode). */
const char *mesh_app_hci_event_name(UINT16 opcode);

/* Sends one host event to the owning client and frees p_buf (the server's mesh module). */
UINT32 tavra_transport_send_buffer(UINT16 code, UINT8 *p_buf, UINT16 length);

#endif /* MESH_APP_HCI_H */
