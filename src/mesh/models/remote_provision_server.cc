/* The remote provisioning server (remote_provision_server.h). */
#include "mesh/models/remote_provision_server.h"

#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/provisioning.h"
#include "mesh/models/mesh_models_utils.h"
#include "stack/tavra/tavra_bt_api.h"

#define RPR_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_PROVISIONING, d, __VA_ARGS__)

#define RPR_MODEL_ID 0x0004
#define RPR_MAX_ITEMS 10
#define RPR_ADV_DATA_MAX 62
#define RPR_FILTER_MAX 7
// Bounds the payload of a queued message and also the PDU a client may hand over. It has to hold
// the largest message built here: a PDU report is 1 count octet plus up to 68 PDU octets, 69 in
// all.
#define RPR_MSG_MAX 70
#define RPR_PDU_REPORT_MAX 68
#define RPR_EXT_REPORT_MAX 68
/* The provisioning link number the server uses. */
#define RPR_CONN_ID 1
#define RPR_BEARER_PB_ADV 1
#define RPR_BEARER_PB_GATT 2
#define RPR_PROCEDURE_NONE 0xFF
/* AD types of the adverts the server reads. */
#define RPR_AD_FLAGS 0x01
#define RPR_AD_UUID16_INCOMPLETE 0x02
#define RPR_AD_UUID16_COMPLETE 0x03
#define RPR_AD_SERVICE_DATA 0x16
#define RPR_AD_BEACON 0x2B
#define RPR_UUID_PROVISIONING_SERVICE 0x1827

// These two octets go out as the capabilities answer. Scan start checks against RPR_MAX_ITEMS
// rather than this variable, so the two have to stay in step.
UINT8 tavra_bt_mesh_remote_provisioning_max_reported_uuids = RPR_MAX_ITEMS;
UINT8 tavra_bt_mesh_remote_provisioning_active_scan_supported = 1;

// One device in the scan table, keyed by uuid. An entry comes from an advert or from an extended
// scan request, and in the second case it has no address until the device is heard.
typedef struct {
  BD_ADDR bdaddr;
  UINT8 uuid[16];
  UINT16 oob;
  UINT32 uri_hash;
  INT8 rssi;
  // Seconds left of this device's extended scan; nonzero is what marks the scan as running.
  UINT8 extended_scan_timeout;
  // The address last seen with this UUID. Scan responses carry no UUID, so they are matched to the
  // entry through it.
  BD_ADDR scanning_bd_addr;
  // AD types still wanted. A slot goes to 0 once its type was seen, and the entry is complete when
  // all slots are 0.
  UINT8 scanning_ad_type_filter[8];
  // AD structures back to back, ended by a zero length octet. Allocated when the first one is
  // collected and owned by the entry.
  UINT8 *p_scanned_adv_data;
} scanned_item_t;

// The single provisioning link and the send queue. The queue serves scan messages too, which is
// why clearing this structure needs the care taken in remote_provisioning_link_cleanup.
typedef struct {
  UINT8 provision_procedure;
  UINT8 link_state;
  // Used on PB-GATT while opening: 1 is searching for the device's advert, 2 is connecting to it,
  // 0 is neither.
  UINT8 link_opening_phase;
  UINT8 num_retries;
  // Seconds left before an opening is given up; 0 means no limit is running.
  UINT8 connect_timeout;
  BD_ADDR bd_addr;
  UINT8 bd_addr_type;
  UINT8 uuid[16];
  UINT16 conn_id;
  UINT16 client_addr;
  UINT8 open_bearer_type;
  UINT8 outbound_pdu[RPR_MSG_MAX];
  UINT8 outbound_pdu_len;
  UINT8 inbound_packet_sending;
  tavra_bt_mesh_event_t *p_inflight_event; /* the server's message being sent */
  UINT16 inflight_opcode;
  // Head of the queue of waiting messages, oldest first; the message being sent is not in it.
  struct inbound_packet_t *p_inbound_first;
  // Both PDU counts start at 0 with each link, are raised before they are reported (the first PDU
  // is number 1) and wrap from 255 to 0.
  UINT8 outbound_pdu_count;
  UINT8 inbound_pdu_count;
} mesh_remote_provisioning_server_link_state_t;

typedef struct {
  BOOLEAN initialized;
  // 0: no scan; 1: any unprovisioned device is recorded; 2: only the one whose UUID is in
  // scanning_uuid.
  UINT8 scanning_state;
  /* The running scan was made by an extended scan and ends with the last one. */
  BOOLEAN scan_of_extended_scan;
  // The client that owns the running scan and receives its reports. The link keeps its own
  // client_addr, so scan and link may belong to different clients.
  UINT16 client_addr;
  // Entries allocated in p_scan_items, not entries in use; the release loop runs up to it.
  UINT8 scanned_items_limit;
  // Seconds left of an ordinary scan; 0 means that no such count is running.
  UINT8 scan_timeout;
  UINT8 scanning_uuid[16];
  UINT8 num_scanned_uuids;
  scanned_item_t *p_scan_items;
  // One one-second timer drives the scan, the extended scans and the connection attempt together.
  tavra_timer_t timer;
  mesh_remote_provisioning_server_link_state_t link;
} mesh_remote_provisioning_server_state_t;

/* One of the server's messages waiting to be sent. */
typedef struct inbound_packet_t {
  // A record owns its event until remote_provisioning_send_now takes it out; dropping a queued
  // record releases both.
  struct inbound_packet_t *p_next;
  tavra_bt_mesh_event_t *p_event;
  UINT16 opcode;
  UINT8 data_len;
  UINT8 data[RPR_MSG_MAX];
} inbound_packet_t;

static mesh_remote_provisioning_server_state_t rpr_server_state;
#define RPR (&rpr_server_state)
#define LINK (&rpr_server_state.link)

static void remote_provisioning_client_callback(UINT8 event, const UINT8 *p_data, UINT16 data_len);

/* ---- sending the server's messages, one at a time ---- */

static tavra_bt_mesh_event_t *remote_provisioning_create_event(UINT16 dst) {
  return tavra_bt_mesh_create_event(0, MESH_COMPANY_ID_BT_SIG, RPR_MODEL_ID, dst,
                                    MESH_APP_KEY_IDX_DEV_KEY);
}

static tavra_bt_mesh_event_t *remote_provisioning_create_reply_event(
    tavra_bt_mesh_event_t *p_event) {
  return tavra_bt_mesh_create_reply_event(p_event);
}

// For records that were not sent. A record whose event has been taken over is freed by
// remote_provisioning_send_now itself.
static void remote_provisioning_inbound_packet_free(inbound_packet_t *p) {
  tavra_bt_mesh_release_event(p->p_event);
  tavra_bt_free_buffer(p);
}

// Walks to the end so that messages leave in the order they were made; a link status thus goes
// ahead of the report that follows it.
static void remote_provisioning_inbound_packet_enqueue(inbound_packet_t *p) {
  inbound_packet_t **pp = &LINK->p_inbound_first;
  while (*pp != NULL)
    pp = &(*pp)->p_next;
  *pp = p;
}

static inbound_packet_t *remote_provisioning_inbound_packet_dequeue(void) {
  inbound_packet_t *p = LINK->p_inbound_first;
  if (p != NULL)
    LINK->p_inbound_first = p->p_next;
  return p;
}

static void remote_provisioning_drop_queue(void) {
  while (inbound_packet_t *p = remote_provisioning_inbound_packet_dequeue())
    remote_provisioning_inbound_packet_free(p);
}

static void remote_provisioning_inbound_packet_send_complete_callback(
    tavra_bt_mesh_event_t *p_event);

/* Sends a record now; the record is consumed. */
static void remote_provisioning_send_now(inbound_packet_t *p) {
  tavra_bt_mesh_event_t *ev = p->p_event;
  // From here the event belongs to the send: its completion callback releases it, or the failure
  // branch below does.
  p->p_event = NULL;
  ev->retrans_cnt = 0;
  ev->reply = 1;
  ev->send_segmented = 1;
  // The in-flight marks are set before the send because the completion callback recognises its
  // event by comparing it with p_inflight_event.
  LINK->inbound_packet_sending = 1;
  LINK->p_inflight_event = ev;
  LINK->inflight_opcode = p->opcode;
  /* No request queue: the server's messages wait for nobody's answer and go one at a time. */
  const tavra_result_t res =
      tavra_bt_mesh_models_utils_send(ev, NULL, TRUE, p->opcode, p->data, p->data_len,
                                      remote_provisioning_inbound_packet_send_complete_callback);
  tavra_bt_free_buffer(p);
  // On a failed send the event is released here, so the marks must be cleared first: a kept
  // pointer would refer to a released event and the flag would hold back later messages.
  if (res != TAVRA_BT_SUCCESS) {
    LINK->inbound_packet_sending = 0;
    LINK->p_inflight_event = NULL;
    tavra_bt_mesh_release_event(ev);
  }
}

// Takes over the record in either case, so the caller must not touch it afterwards.
static void remote_provisiong_send_inbound_packet(inbound_packet_t *p) {
  if (LINK->inbound_packet_sending)
    remote_provisioning_inbound_packet_enqueue(p);
  else
    remote_provisioning_send_now(p);
}

// Returns the link to idle and drops what is queued. The in-flight fields survive the clearing: a
// message may still be with the core send, and forgetting it would let a second one start beside
// it.
static void remote_provisioning_link_cleanup(void) {
  remote_provisioning_drop_queue();
  const BOOLEAN sending = LINK->inbound_packet_sending;
  tavra_bt_mesh_event_t *inflight = LINK->p_inflight_event;
  const UINT16 inflight_opcode = LINK->inflight_opcode;
  memset(LINK, 0, sizeof(*LINK));
  LINK->inbound_packet_sending = sending;
  LINK->p_inflight_event = inflight;
  LINK->inflight_opcode = inflight_opcode;
  LINK->provision_procedure = RPR_PROCEDURE_NONE;
  LINK->link_state = MESH_RPR_LINK_IDLE;
}

static void remote_provisioning_inbound_packet_send_complete_callback(
    tavra_bt_mesh_event_t *p_event) {
  // An event that is not the current one was forgotten by a repeated init. It is only released,
  // since touching the link state here would disturb a newer message.
  if (p_event != LINK->p_inflight_event) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // The opcode is read before anything else changes, because starting the next message overwrites
  // it.
  const UINT16 opcode = LINK->inflight_opcode;
  LINK->inbound_packet_sending = 0;
  LINK->p_inflight_event = NULL;
  tavra_bt_mesh_release_event(p_event);
  // A closing link keeps its state until its last report is out, because the reports need
  // client_addr and the queue. If a second report still waits, as when a disconnection follows the
  // client's close, the clean-up is left to that one's completion.
  if (opcode == MESH_RPR_LINK_REPORT && LINK->link_state == MESH_RPR_LINK_CLOSING) {
    BOOLEAN report_queued = FALSE;
    for (inbound_packet_t *q = LINK->p_inbound_first; q != NULL; q = q->p_next)
      report_queued |= q->opcode == MESH_RPR_LINK_REPORT;
    if (!report_queued) {
      remote_provisioning_link_cleanup();
      // The clean-up has emptied the queue, so there is no next message to start.
      return;
    }
  }
  if (inbound_packet_t *next = remote_provisioning_inbound_packet_dequeue())
    remote_provisioning_send_now(next);
}

/* Builds a message: a reply on the request's context when one is given (it is consumed), else
 * a new context to dst. */
static void remote_provisioning_send(tavra_bt_mesh_event_t *p_request, UINT16 dst, UINT16 opcode,
                                     const UINT8 *data, UINT8 len) {
  // dst matters only without a request: a reply takes its destination from the request's context.
  tavra_bt_mesh_event_t *ev = p_request != NULL ? remote_provisioning_create_reply_event(p_request)
                                                : remote_provisioning_create_event(dst);
  if (ev == NULL)
    return;
  inbound_packet_t *p = (inbound_packet_t *)tavra_bt_get_buffer(sizeof(inbound_packet_t));
  // No memory and an oversized payload end alike: the new event is released and nothing is sent.
  // Callers get no result, so they must not rely on the message having gone out.
  if (p == NULL || len > RPR_MSG_MAX) {
    tavra_bt_free_buffer(p);
    tavra_bt_mesh_release_event(ev);
    return;
  }
  memset(p, 0, sizeof(*p));
  p->p_event = ev;
  p->opcode = opcode;
  p->data_len = len;
  if (len != 0)
    memcpy(p->data, data, len);
  remote_provisiong_send_inbound_packet(p);
}

static void remote_provisioning_send_scan_status(tavra_bt_mesh_event_t *p_event, UINT8 status) {
  // While idle, limit and time-out are reported as 0 even if the fields still hold values of the
  // last scan.
  const BOOLEAN scanning = RPR->scanning_state != 0;
  const UINT8 d[4] = {status, RPR->scanning_state, (UINT8)(scanning ? RPR->scanned_items_limit : 0),
                      (UINT8)(scanning ? RPR->scan_timeout : 0)};
  remote_provisioning_send(p_event, RPR->client_addr, MESH_RPR_SCAN_STATUS, d, sizeof(d));
}

static void remote_provisioning_send_link_status(tavra_bt_mesh_event_t *p_event, UINT8 status,
                                                 UINT8 state) {
  const UINT8 d[2] = {status, state};
  remote_provisioning_send(p_event, LINK->client_addr, MESH_RPR_LINK_STATUS, d, sizeof(d));
}

static void remote_provisioning_send_link_report(UINT8 link_status, UINT8 reason) {
  // The report carries link_state as it is now, so callers set the new state before calling.
  const UINT8 d[3] = {link_status, LINK->link_state, reason};
  // The reason octet is sent only for a closed link with a nonzero reason. A device closing with
  // reason 2 gives 3 octets; a failed opening gives 2.
  const BOOLEAN with_reason = (link_status == MESH_RPR_STATUS_LINK_CLOSED_BY_DEVICE ||
                               link_status == MESH_RPR_STATUS_LINK_CLOSED_BY_SERVER) &&
                              reason != 0;
  remote_provisioning_send(NULL, LINK->client_addr, MESH_RPR_LINK_REPORT, d,
                           (UINT8)(with_reason ? 3 : 2));
}

/* ---- scanning state ---- */

static void remote_provisioning_timeout(uintptr_t param);

static void remote_provisioning_timer_start(void) {
  // Restarting begins a fresh second for every count-down in progress, so one that was already
  // running can last up to a second longer.
  tavra_stop_timer(&RPR->timer);
  tavra_start_timer(&RPR->timer, 1);
}

// Derived from the table instead of being stored, so freeing the table also ends all extended
// scans.
static BOOLEAN remote_provisioning_extended_scan_running(void) {
  for (UINT8 i = 0; RPR->p_scan_items != NULL && i < RPR->num_scanned_uuids; i++)
    if (RPR->p_scan_items[i].extended_scan_timeout != 0)
      return TRUE;
  return FALSE;
}

/* Back to passive scanning while a scan runs, else to the node's normal scanning, unless an
 * extended scan still needs active scanning. */
static void remote_provisioning_restore_scan(void) {
  if (remote_provisioning_extended_scan_running())
    return;
  mesh_core_start_stop_scan(RPR->scanning_state != 0, FALSE);
}

static void remote_provisioning_free_scanned_items(void) {
  if (RPR->p_scan_items != NULL) {
    // Goes over the allocated entries, not just the used ones. That works because the table is
    // zeroed when allocated, leaving unused entries without a data buffer.
    for (UINT8 i = 0; i < RPR->scanned_items_limit; i++)
      tavra_bt_free_buffer(RPR->p_scan_items[i].p_scanned_adv_data);
    tavra_bt_free_buffer(RPR->p_scan_items);
  }
  RPR->p_scan_items = NULL;
  RPR->num_scanned_uuids = 0;
  /* Reports of the old table that still wait go with it; the link's messages stay. */
  inbound_packet_t **pp = &LINK->p_inbound_first;
  // pp points at the link that leads to the current record, so the head and a middle record are
  // unlinked the same way. It moves on only when nothing was removed.
  while (*pp != NULL) {
    inbound_packet_t *p = *pp;
    if (p->opcode == MESH_RPR_SCAN_REPORT || p->opcode == MESH_RPR_EXTENDED_SCAN_REPORT) {
      *pp = p->p_next;
      remote_provisioning_inbound_packet_free(p);
    } else {
      pp = &p->p_next;
    }
  }
}

static BOOLEAN remote_provisioning_alloc_items(UINT8 count) {
  RPR->p_scan_items =
      (scanned_item_t *)tavra_bt_get_buffer((UINT16)(count * sizeof(scanned_item_t)));
  if (RPR->p_scan_items == NULL)
    return FALSE;
  // The zeroes matter: a nonzero extended_scan_timeout or a stray data pointer would be taken for
  // a running scan or a buffer to free.
  memset(RPR->p_scan_items, 0, count * sizeof(scanned_item_t));
  RPR->scanned_items_limit = count;
  RPR->num_scanned_uuids = 0;
  return TRUE;
}

// Returns a pointer into the table, valid until remote_provisioning_free_scanned_items runs.
static scanned_item_t *remote_provisioning_find_scan_item_by_uuid(const UINT8 *p_uuid) {
  for (UINT8 i = 0; RPR->p_scan_items != NULL && i < RPR->num_scanned_uuids; i++)
    if (memcmp(RPR->p_scan_items[i].uuid, p_uuid, 16) == 0)
      return &RPR->p_scan_items[i];
  return NULL;
}

// An entry made by an extended scan request has an all-zero address until the device's first
// advert, so it is not matched by the device's address before then.
static scanned_item_t *remote_provisioning_find_scan_item_by_bdaddr(const UINT8 *p_bda) {
  for (UINT8 i = 0; RPR->p_scan_items != NULL && i < RPR->num_scanned_uuids; i++)
    if (memcmp(RPR->p_scan_items[i].scanning_bd_addr, p_bda, 6) == 0)
      return &RPR->p_scan_items[i];
  return NULL;
}

static void remote_provisioning_send_scan_report(const scanned_item_t *p) {
  UINT8 d[23];
  d[0] = (UINT8)p->rssi;
  memcpy(d + 1, p->uuid, 16);
  // The OOB field and the hash are written low octet first, the same way the beacon is read, so
  // their octets leave in the order in which they arrived.
  d[17] = (UINT8)p->oob;
  d[18] = (UINT8)(p->oob >> 8);
  UINT8 len = 19;
  // A hash of 0 stands for none: the report is then 1 + 16 + 2 = 19 octets, otherwise 23.
  if (p->uri_hash != 0) {
    for (int i = 0; i < 4; i++)
      d[19 + i] = (UINT8)(p->uri_hash >> (8 * i));
    len = 23;
  }
  remote_provisioning_send(NULL, RPR->client_addr, MESH_RPR_SCAN_REPORT, d, len);
}

/* Records a device seen: a new one is reported (when its address is known), a known one only
 * when it now brings a URI hash it did not have. NULL when the table is full. */
static scanned_item_t *remote_provisioning_add_uuid(const UINT8 *bdaddr, const UINT8 *p_uuid,
                                                    UINT16 oob, UINT32 uri_hash, INT8 rssi) {
  scanned_item_t *p = remote_provisioning_find_scan_item_by_uuid(p_uuid);
  if (p != NULL) {
    // The address is refreshed with each advert, so that scan responses are still matched after
    // the device changed it.
    if (bdaddr != NULL)
      memcpy(p->scanning_bd_addr, bdaddr, 6);
    p->oob = oob;
    p->rssi = rssi;
    if (p->uri_hash == 0 && uri_hash != 0) {
      p->uri_hash = uri_hash;
      remote_provisioning_send_scan_report(p);
    }
    return p;
  }
  // A full table ignores new devices, while known ones were already updated above.
  if (RPR->p_scan_items == NULL || RPR->num_scanned_uuids >= RPR->scanned_items_limit)
    return NULL;
  p = &RPR->p_scan_items[RPR->num_scanned_uuids++];
  memset(p, 0, sizeof(*p));
  memcpy(p->uuid, p_uuid, 16);
  p->oob = oob;
  p->uri_hash = uri_hash;
  p->rssi = rssi;
  // Without an address the entry comes from an extended scan request, not from a device heard, so
  // there is nothing to report yet.
  if (bdaddr != NULL) {
    memcpy(p->bdaddr, bdaddr, 6);
    memcpy(p->scanning_bd_addr, bdaddr, 6);
    remote_provisioning_send_scan_report(p);
  }
  return p;
}

/* Appends an AD structure (length, type, data) to the collected data when none of its type is
 * there yet and it fits. */
static void remote_provisioning_add_adv_data(scanned_item_t *p, const UINT8 *p_ad) {
  if (p->p_scanned_adv_data == NULL) {
    p->p_scanned_adv_data = (UINT8 *)tavra_bt_get_buffer(RPR_ADV_DATA_MAX);
    if (p->p_scanned_adv_data == NULL)
      return;
    memset(p->p_scanned_adv_data, 0, RPR_ADV_DATA_MAX);
  }
  UINT8 *d = p->p_scanned_adv_data;
  UINT16 off = 0;
  // Steps from structure to structure by 1 + length and stops at the zero octet, where the new one
  // goes. Data of 02 01 06 00 gives off = 3.
  while (off < RPR_ADV_DATA_MAX && d[off] != 0) {
    if (off + 1 < RPR_ADV_DATA_MAX && d[off + 1] == p_ad[1])
      return;
    off = (UINT16)(off + 1 + d[off]);
  }
  /* Keep a zero length octet behind it. */
  if (off + 1u + p_ad[0] >= RPR_ADV_DATA_MAX)
    return;
  memcpy(d + off, p_ad, 1u + p_ad[0]);
}

// Reports one device to the scan's client and, on success, ends its extended scan. Called when all
// wanted types were seen or the time ran out; in the second case it carries whatever was collected
// so far.
static void remote_provisioning_send_extended_scan_report(tavra_bt_mesh_event_t *p_event,
                                                          UINT8 status, scanned_item_t *p) {
  UINT8 d[RPR_EXT_REPORT_MAX];
  d[0] = status;
  memcpy(d + 1, p->uuid, 16);
  UINT8 len = 17;
  if (status == MESH_RPR_STATUS_SUCCESS && p->p_scanned_adv_data != NULL) {
    const UINT8 *a = p->p_scanned_adv_data;
    UINT16 off = 0;
    // Copies whole structures while one octet stays free for the closing zero. With 17 octets
    // used, the first structure may have a length of up to 49 (17 + 1 + 49 + 1 = 68). The first
    // that does not fit ends the copying.
    while (off < RPR_ADV_DATA_MAX && a[off] != 0 && len + 1u + a[off] + 1u <= RPR_EXT_REPORT_MAX &&
           off + 1u + a[off] <= RPR_ADV_DATA_MAX) {
      memcpy(d + len, a + off, 1u + a[off]);
      len = (UINT8)(len + 1 + a[off]);
      off = (UINT16)(off + 1 + a[off]);
    }
  }
  d[len++] = 0x00;
  if (status == MESH_RPR_STATUS_SUCCESS) {
    // Cleared before the scan decision below, which asks whether any extended scan still runs and
    // would otherwise count this one.
    p->extended_scan_timeout = 0;
    memset(p->scanning_ad_type_filter, 0, sizeof(p->scanning_ad_type_filter));
  }
  remote_provisioning_send(p_event, RPR->client_addr, MESH_RPR_EXTENDED_SCAN_REPORT, d, len);
  if (status == MESH_RPR_STATUS_SUCCESS) {
    /* A scan that only an extended scan made has no time-out of its own: it ends here. */
    if (RPR->scan_of_extended_scan && !remote_provisioning_extended_scan_running()) {
      RPR->scan_of_extended_scan = FALSE;
      RPR->scanning_state = 0;
    }
    remote_provisioning_restore_scan();
  }
}

/* ---- the link ---- */

static void remote_provisioning_link_down(UINT8 reason) {
  // Reached for a closed link, a failed opening and an expired connection attempt; link_state
  // tells which report is due. An idle link reports nothing, so a second notice is harmless to the
  // client.
  LINK->conn_id = 0;
  switch (LINK->link_state) {
    case MESH_RPR_LINK_OPENING:
      // The state changes first because the report carries it: the client reads idle together with
      // the failure.
      LINK->link_state = MESH_RPR_LINK_IDLE;
      LINK->link_opening_phase = 0;
      LINK->connect_timeout = 0;
      remote_provisioning_send_link_report(MESH_RPR_STATUS_LINK_OPEN_FAILED, 0);
      break;
    case MESH_RPR_LINK_ACTIVE:
    case MESH_RPR_LINK_OUTBOUND:
      // Stays in closing rather than idle; the completion of the report does the clean-up.
      LINK->link_state = MESH_RPR_LINK_CLOSING;
      remote_provisioning_send_link_report(MESH_RPR_STATUS_LINK_CLOSED_BY_DEVICE, reason);
      break;
    case MESH_RPR_LINK_CLOSING:
      remote_provisioning_send_link_report(MESH_RPR_STATUS_LINK_CLOSED_BY_SERVER, reason);
      break;
    default:
      break;
  }
  // On PB-GATT this server runs the connection, so the provisioning layer has to be told. On
  // PB-ADV that layer runs the link itself.
  if (LINK->open_bearer_type == RPR_BEARER_PB_GATT)
    provision_gatt_link_closed(RPR_CONN_ID);
}

static void remote_provisioning_link_up(UINT16 conn_id) {
  LINK->conn_id = conn_id;
  // A connection that comes up after the opening ended has its id recorded but does not revive the
  // link.
  if (LINK->link_state != MESH_RPR_LINK_OPENING)
    return;
  LINK->link_state = MESH_RPR_LINK_ACTIVE;
  LINK->link_opening_phase = 0;
  LINK->connect_timeout = 0;
  // Reported before the provisioning layer is told, so this report is queued ahead of any PDU
  // report that opening may cause.
  remote_provisioning_send_link_report(MESH_RPR_STATUS_SUCCESS, 0);
  if (LINK->open_bearer_type == RPR_BEARER_PB_GATT)
    provision_gatt_link_opened(RPR_CONN_ID, remote_provisioning_client_callback);
}

static void remote_provisioning_execute(UINT8 reason) {
  remote_provisioning_link_down(reason);
}

static void remote_provisioning_packet_sent(void) {
  // Only a PDU still under way is confirmed; a sent event that arrives after the link began to
  // close produces no report.
  if (LINK->link_state != MESH_RPR_LINK_OUTBOUND)
    return;
  LINK->link_state = MESH_RPR_LINK_ACTIVE;
  remote_provisioning_send(NULL, LINK->client_addr, MESH_RPR_PDU_OUTBOUND_REPORT,
                           &LINK->outbound_pdu_count, 1);
}

static void remote_provisioning_client_callback(UINT8 event, const UINT8 *p_data, UINT16 data_len) {
  switch (event) {
    case MESH_PROVISION_CLIENT_EVT_LINK_UP: {
      mesh_core_provision_link_up_t up;
      // The event data arrives as plain octets, so it is copied into an aligned structure instead
      // of being read through a cast.
      memcpy(&up, p_data, sizeof(up));
      remote_provisioning_link_up(up.conn_id);
      return;
    }
    case MESH_PROVISION_CLIENT_EVT_LINK_DOWN: {
      mesh_core_provision_link_down_t down;
      memcpy(&down, p_data, sizeof(down));
      remote_provisioning_link_down(down.reason);
      return;
    }
    case MESH_PROVISION_CLIENT_EVT_PDU: {
      if ((LINK->link_state != MESH_RPR_LINK_ACTIVE &&
           LINK->link_state != MESH_RPR_LINK_OUTBOUND) ||
          data_len == 0 || data_len > RPR_PDU_REPORT_MAX)
        return;
      UINT8 d[1 + RPR_PDU_REPORT_MAX];
      // Counted only after the checks above, so a PDU dropped there leaves no gap in the numbers
      // the client sees.
      d[0] = ++LINK->inbound_pdu_count;
      memcpy(d + 1, p_data, data_len);
      remote_provisioning_send(NULL, LINK->client_addr, MESH_RPR_PDU_REPORT, d,
                               (UINT8)(1 + data_len));
      // The message has its own copy by now. explicit_bzero is used because a plain memset on an
      // array about to go out of scope may be optimised away.
      explicit_bzero(d, sizeof(d));
      return;
    }
    case MESH_PROVISION_CLIENT_EVT_PDU_SENT:
      remote_provisioning_packet_sent();
      return;
    default:
      return;
  }
}

// The connection id alone decides: nonzero means up, 0 means down, and the reason counts only for
// down.
void tavra_bt_mesh_remote_provisioning_connection_state_changed(UINT16 conn_id, UINT8 reason) {
  if (conn_id != 0)
    remote_provisioning_link_up(conn_id);
  else
    remote_provisioning_link_down(reason);
}

tavra_bool_t tavra_bt_mesh_remote_provisioning_is_gatt_connecting(const UINT8 *bd_addr) {
  // True only in phase 2, for the address the connection was requested to.
  return mesh_core_config != NULL && mesh_core_config->gatt_client_only &&
         LINK->link_state == MESH_RPR_LINK_OPENING && LINK->link_opening_phase == 2 &&
         bd_addr != NULL && memcmp(bd_addr, LINK->bd_addr, 6) == 0;
}

/* ---- messages from the client ---- */

static void rpr_handle_scan_start(tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  // A scan request is 2 octets (limit, time-out) or 18 with a UUID to look for. A wrong length or
  // a zero time-out is dropped without an answer. The length test comes first so that p is not
  // read when there is no data.
  if ((len != 2 && len != 18) || p[1] == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // The owning client may start again, which replaces its table; another client is refused while a
  // scan runs.
  if (p[0] > RPR_MAX_ITEMS || (RPR->scanning_state != 0 && RPR->client_addr != p_event->src)) {
    remote_provisioning_send_scan_status(p_event, MESH_RPR_STATUS_SCAN_REFUSED);
    return;
  }
  remote_provisioning_free_scanned_items();
  const BOOLEAN single = len == 18;
  // A limit of 0 becomes 10 entries, 4 stays 4, and a request with a UUID gets 1 whatever its
  // limit says.
  if (!remote_provisioning_alloc_items(single ? 1 : (p[0] == 0 ? RPR_MAX_ITEMS : p[0]))) {
    RPR->scanning_state = 0;
    remote_provisioning_send_scan_status(p_event, MESH_RPR_STATUS_SCAN_REFUSED);
    return;
  }
  RPR->scanning_state = single ? 2 : 1;
  if (single)
    memcpy(RPR->scanning_uuid, p + 2, 16);
  /* The status reports the limit asked for (0 meaning the maximum). */
  RPR->scanned_items_limit = single ? 1 : (p[0] == 0 ? RPR_MAX_ITEMS : p[0]);
  RPR->client_addr = p_event->src;
  RPR->scan_timeout = p[1];
  RPR->scan_of_extended_scan = FALSE;
  mesh_core_start_stop_scan(TRUE, FALSE);
  remote_provisioning_timer_start();
  remote_provisioning_send_scan_status(p_event, MESH_RPR_STATUS_SUCCESS);
}

static void rpr_handle_scan_stop(tavra_bt_mesh_event_t *p_event) {
  RPR->scan_timeout = 0;
  RPR->scan_of_extended_scan = FALSE;
  remote_provisioning_free_scanned_items();
  // Cleared before the status is built, so the answer shows an idle scan with zero limit and
  // time-out.
  RPR->scanning_state = 0;
  mesh_core_start_stop_scan(FALSE, FALSE);
  remote_provisioning_send_scan_status(p_event, MESH_RPR_STATUS_SUCCESS);
}

static void rpr_handle_extended_scan_start(tavra_bt_mesh_event_t *p_event, const UINT8 *p,
                                           UINT16 len) {
  const UINT8 count = len >= 2 ? p[0] : 0;
  // The request is a count of 1 to 7, that many AD types and optionally a UUID (16) with a
  // time-out (1). For a count of 2 the valid lengths are 3 and 20.
  if (count < 1 || count > RPR_FILTER_MAX || len < 1u + count ||
      (len != 1u + count && len != 1u + count + 17)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // Without a UUID no device is scanned for: the answer is a lone status octet, sent at once.
  if (len == 1u + count) {
    const UINT8 status = MESH_RPR_STATUS_SUCCESS;
    remote_provisioning_send(p_event, p_event->src, MESH_RPR_EXTENDED_SCAN_REPORT, &status, 1);
    remote_provisioning_restore_scan();
    return;
  }
  const UINT8 *uuid = p + 1 + count;
  const UINT8 timeout = uuid[16];
  if (timeout < 1 || timeout > 5) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  /* Another client's scan is refused before its table is touched: that scan goes on
   * unchanged. */
  if (RPR->scanning_state != 0 && RPR->client_addr != p_event->src) {
    UINT8 d[18];
    d[0] = MESH_RPR_STATUS_SCAN_REFUSED;
    memcpy(d + 1, uuid, 16);
    d[17] = 0x00;
    remote_provisioning_send(p_event, p_event->src, MESH_RPR_EXTENDED_SCAN_REPORT, d, sizeof(d));
    return;
  }
  // A table left by an earlier scan is reused with its devices; a new one needs a single entry.
  if (RPR->p_scan_items == NULL && !remote_provisioning_alloc_items(1)) {
    remote_provisioning_send_scan_status(p_event, MESH_RPR_STATUS_SCAN_REFUSED);
    return;
  }
  // The NULL address makes a new entry without sending a scan report. NULL comes back when the
  // table is full, and the request is then dropped unanswered.
  scanned_item_t *item = remote_provisioning_add_uuid(NULL, uuid, 0, 0, 0);
  if (item == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // Without a running scan the adverts would be ignored, so one limited to this UUID is set up and
  // marked to end with the extended scan. A scan already running keeps its mode and time-out.
  if (RPR->scanning_state == 0) {
    RPR->scanning_state = 2;
    RPR->scan_of_extended_scan = TRUE;
    RPR->client_addr = p_event->src;
    memcpy(RPR->scanning_uuid, uuid, 16);
  }
  tavra_bt_mesh_release_event(p_event);
  /* A new extended scan collects afresh. */
  tavra_bt_free_buffer(item->p_scanned_adv_data);
  item->p_scanned_adv_data = NULL;
  item->extended_scan_timeout = timeout;
  memset(item->scanning_ad_type_filter, 0, sizeof(item->scanning_ad_type_filter));
  memcpy(item->scanning_ad_type_filter, p + 1, count);
  // Active scanning is needed because scan responses are sent only on request.
  mesh_core_start_stop_scan(TRUE, TRUE);
  remote_provisioning_timer_start();
}

static void rpr_handle_link_open(tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  if (len != 16 && !(len == 1 && p[0] <= 2)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 state = LINK->link_state;
  // Repeating the open for the same device from the same client is answered with success and the
  // current state, so a repeated request does not disturb the link. Any other open is refused.
  if (state == MESH_RPR_LINK_OPENING || state == MESH_RPR_LINK_ACTIVE) {
    const BOOLEAN same =
        len == 16 && LINK->client_addr == p_event->src && memcmp(LINK->uuid, p, 16) == 0;
    remote_provisioning_send_link_status(
        p_event, same ? MESH_RPR_STATUS_SUCCESS : MESH_RPR_STATUS_LINK_REFUSED, state);
    return;
  }
  /* A one-octet open names a procedure on this node that nothing here carries. */
  if (state != MESH_RPR_LINK_IDLE || len == 1) {
    remote_provisioning_send_link_status(p_event, MESH_RPR_STATUS_LINK_REFUSED, state);
    return;
  }
  // Clears the counts, UUID and connection data left by the previous link; the new values must be
  // filled in after it.
  remote_provisioning_link_cleanup();
  LINK->client_addr = p_event->src;
  memcpy(LINK->uuid, p, 16);
  LINK->link_state = MESH_RPR_LINK_OPENING;
  // Queued before the bearer is started, so the client gets the status ahead of the link report.
  remote_provisioning_send_link_status(p_event, MESH_RPR_STATUS_SUCCESS, MESH_RPR_LINK_OPENING);
  if (mesh_core_config != NULL && mesh_core_config->gatt_client_only) {
    LINK->open_bearer_type = RPR_BEARER_PB_GATT;
    // Phase 1 only starts scanning. The connection is requested from the advert handler once the
    // device with this UUID is heard.
    LINK->link_opening_phase = 1;
    LINK->num_retries = 0;
    mesh_core_start_stop_scan(TRUE, FALSE);
    return;
  }
  LINK->open_bearer_type = RPR_BEARER_PB_ADV;
  // The state is checked again because the callback may already have ended the opening during the
  // call; the client then does not get a second failure report.
  if (!provision_link_open(RPR_CONN_ID, LINK->uuid, remote_provisioning_client_callback) &&
      LINK->link_state == MESH_RPR_LINK_OPENING)
    remote_provisioning_link_down(0);
}

static void rpr_handle_link_close(tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  // On an idle link any client gets an answer; otherwise only the client that opened the link may
  // close it.
  if (len != 1 || p[0] == 1 ||
      (LINK->link_state != MESH_RPR_LINK_IDLE && p_event->src != LINK->client_addr)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 reason = p[0];
  switch (LINK->link_state) {
    case MESH_RPR_LINK_IDLE:
      remote_provisioning_send_link_status(p_event, MESH_RPR_STATUS_SUCCESS, MESH_RPR_LINK_IDLE);
      return;
    case MESH_RPR_LINK_CLOSING:
      remote_provisioning_send_link_status(p_event, MESH_RPR_STATUS_SUCCESS, MESH_RPR_LINK_CLOSING);
      return;
    default:
      break;
  }
  // Set before the bearer is touched, so that a link-down event it causes is handled as closed by
  // the server and not as closed by the device.
  LINK->link_state = MESH_RPR_LINK_CLOSING;
  remote_provisioning_send_link_status(p_event, MESH_RPR_STATUS_SUCCESS, MESH_RPR_LINK_CLOSING);
  if (LINK->open_bearer_type == RPR_BEARER_PB_GATT) {
    // What has to be undone depends on how far the opening got: the search, the pending connection
    // or the established one.
    if (LINK->link_opening_phase == 1)
      mesh_core_start_stop_scan(FALSE, FALSE);
    else if (LINK->link_opening_phase == 2)
      tavra_bt_gatt_cancel_connect(LINK->bd_addr, TRUE);
    else if (LINK->conn_id != 0)
      tavra_bt_gatt_disconnect(LINK->conn_id);
    LINK->link_opening_phase = 0;
  } else {
    provision_link_close(RPR_CONN_ID, reason);
    // PB-ADV is finished once the close call returns, so its final report shows idle. On PB-GATT
    // the state remains closing until the report has been sent.
    LINK->link_state = MESH_RPR_LINK_IDLE;
  }
  remote_provisioning_send_link_report(MESH_RPR_STATUS_SUCCESS, 0);
}

static void rpr_handle_pdu_send(tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  // Evaluated before the release below because it reads the event. The first octet is skipped and
  // not checked, so the PDU is len - 1 octets. A PDU arriving while another is still under way is
  // dropped.
  const BOOLEAN ok = LINK->link_state == MESH_RPR_LINK_ACTIVE &&
                     p_event->src == LINK->client_addr && len >= 2 && len - 1 <= RPR_MSG_MAX;
  tavra_bt_mesh_release_event(p_event);
  if (!ok)
    return;
  memcpy(LINK->outbound_pdu, p + 1, len - 1u);
  LINK->outbound_pdu_len = (UINT8)(len - 1);
  LINK->outbound_pdu_count++;
  // Set before sending, because remote_provisioning_packet_sent acts only in this state and may be
  // reached from within the send call.
  LINK->link_state = MESH_RPR_LINK_OUTBOUND;
  if (LINK->open_bearer_type == RPR_BEARER_PB_GATT) {
    pb_gatt_send_packet(mesh_provision_gatt_send, LINK->outbound_pdu, LINK->outbound_pdu_len);
    // This path does not wait for a sent event from the provisioning layer, so the PDU is
    // confirmed as soon as it is handed over.
    remote_provisioning_packet_sent();
    return;
  }
  /* A PDU the bearer refuses is dropped; the link stays usable. */
  if (!provision_send_packet(LINK->outbound_pdu, LINK->outbound_pdu_len) &&
      LINK->link_state == MESH_RPR_LINK_OUTBOUND)
    LINK->link_state = MESH_RPR_LINK_ACTIVE;
}

// Separates the requests a client sends from the statuses and reports this server sends, so that
// the latter are left for other handlers.
static BOOLEAN rpr_is_server_opcode(UINT16 opcode) {
  switch (opcode) {
    case MESH_RPR_SCAN_CAPABILITIES_GET:
    case MESH_RPR_SCAN_GET:
    case MESH_RPR_SCAN_START:
    case MESH_RPR_SCAN_STOP:
    case MESH_RPR_EXTENDED_SCAN_START:
    case MESH_RPR_LINK_GET:
    case MESH_RPR_LINK_OPEN:
    case MESH_RPR_LINK_CLOSE:
    case MESH_RPR_PDU_SEND:
      return TRUE;
    default:
      return FALSE;
  }
}

tavra_bool_t tavra_bt_mesh_remote_provisioning_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  // FALSE leaves the event with the caller. Once a request is dispatched below, it is consumed:
  // either turned into the reply or released.
  if (p_event == NULL || !rpr_is_server_opcode(p_event->opcode))
    return FALSE;
  // Such an event is claimed but neither processed nor released here.
  if (p_event->model_id == 0xFFFF)
    return TRUE;
  if (p_data == NULL)
    data_len = 0;
  RPR_TRACE(3, "Remote provisioning server: opcode:%x len:%d link_state:%d\n", p_event->opcode,
            data_len, LINK->link_state);
  switch (p_event->opcode) {
    case MESH_RPR_SCAN_CAPABILITIES_GET:
      if (data_len == 0) {
        const UINT8 d[2] = {tavra_bt_mesh_remote_provisioning_max_reported_uuids,
                            tavra_bt_mesh_remote_provisioning_active_scan_supported};
        remote_provisioning_send(p_event, p_event->src, MESH_RPR_SCAN_CAPABILITIES_STATUS, d, 2);
      } else {
        tavra_bt_mesh_release_event(p_event);
      }
      break;
    case MESH_RPR_SCAN_GET:
      if (data_len == 0)
        remote_provisioning_send_scan_status(p_event, MESH_RPR_STATUS_SUCCESS);
      else
        tavra_bt_mesh_release_event(p_event);
      break;
    case MESH_RPR_SCAN_START:
      rpr_handle_scan_start(p_event, p_data, data_len);
      break;
    case MESH_RPR_SCAN_STOP:
      if (data_len == 0)
        rpr_handle_scan_stop(p_event);
      else
        tavra_bt_mesh_release_event(p_event);
      break;
    case MESH_RPR_EXTENDED_SCAN_START:
      rpr_handle_extended_scan_start(p_event, p_data, data_len);
      break;
    case MESH_RPR_LINK_GET:
      if (data_len == 0)
        remote_provisioning_send_link_status(p_event, MESH_RPR_STATUS_SUCCESS, LINK->link_state);
      else
        tavra_bt_mesh_release_event(p_event);
      break;
    case MESH_RPR_LINK_OPEN:
      rpr_handle_link_open(p_event, p_data, data_len);
      break;
    case MESH_RPR_LINK_CLOSE:
      rpr_handle_link_close(p_event, p_data, data_len);
      break;
    case MESH_RPR_PDU_SEND:
      rpr_handle_pdu_send(p_event, p_data, data_len);
      break;
    default:
      tavra_bt_mesh_release_event(p_event);
      break;
  }
  return TRUE;
}

/* ---- adverts ---- */

/* The AD structure of a type in the first 62 octets; NULL when there is none. */
static const UINT8 *rpr_find_ad(const UINT8 *data, UINT8 type) {
  // The advert buffer must hold at least 62 readable octets with unused ones zero, since no length
  // is passed in. A structure reaching past that bound ends the search.
  UINT16 off = 0;
  while (off < RPR_ADV_DATA_MAX && data[off] != 0 && off + 1u + data[off] <= RPR_ADV_DATA_MAX) {
    if (data[off + 1] == type)
      return data + off;
    off = (UINT16)(off + 1 + data[off]);
  }
  return NULL;
}

/* Collects the wanted AD structures of an advert or scan response for an extended scan; TRUE
 * when the entry is now complete (its report then went out). */
static BOOLEAN rpr_collect(scanned_item_t *item, const UINT8 *data) {
  // Called for each advert or scan response of the device until no wanted type is left, so the
  // types may arrive spread over several packets.
  UINT16 off = 0;
  while (off < RPR_ADV_DATA_MAX && data[off] != 0 && off + 1u + data[off] <= RPR_ADV_DATA_MAX) {
    for (int f = 0; f < RPR_FILTER_MAX; f++) {
      if (item->scanning_ad_type_filter[f] != 0 &&
          item->scanning_ad_type_filter[f] == data[off + 1]) {
        remote_provisioning_add_adv_data(item, data + off);
        // The slot is cleared even when the structure could not be stored, for example for lack of
        // room, so that one type cannot hold the report back.
        item->scanning_ad_type_filter[f] = 0;
      }
    }
    off = (UINT16)(off + 1 + data[off]);
  }
  for (int f = 0; f < RPR_FILTER_MAX; f++)
    if (item->scanning_ad_type_filter[f] != 0)
      return FALSE;
  remote_provisioning_send_extended_scan_report(NULL, MESH_RPR_STATUS_SUCCESS, item);
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_remote_provisioning_adv_packet(const tBTM_BLE_SCAN_RESULT *p_adv_report,
                                                          const UINT8 *p_adv_data) {
  if (p_adv_report == NULL || p_adv_data == NULL || !RPR->initialized)
    return FALSE;
  const BOOLEAN gatt_search =
      LINK->link_state == MESH_RPR_LINK_OPENING && LINK->link_opening_phase == 1;
  // Without a scan, a search for the link's device or an extended scan the advert is of no
  // interest here.
  if (RPR->scanning_state == 0 && !gatt_search && !remote_provisioning_extended_scan_running())
    return FALSE;
  const UINT8 evt = p_adv_report->ble_evt_type;
  const UINT8 *bda = p_adv_report->remote_bd_addr;
  BOOLEAN used = FALSE;

  // Looked up before the beacon below is recorded: the first beacon of a device only supplies its
  // address, and collecting starts with the next packet from it.
  if (evt == BTM_BLE_SCAN_RSP_EVT || evt == BTM_BLE_NON_CONNECT_EVT) {
    scanned_item_t *item = remote_provisioning_find_scan_item_by_bdaddr(bda);
    if (item != NULL && item->extended_scan_timeout != 0) {
      rpr_collect(item, p_adv_data);
      used = TRUE;
    }
  }
  // The beacon must be the first AD structure. Length 20 is type (1), beacon type (1), UUID (16)
  // and OOB (2); length 24 adds the 4-octet hash.
  if (evt == BTM_BLE_NON_CONNECT_EVT && RPR->scanning_state != 0 &&
      p_adv_data[1] == RPR_AD_BEACON && p_adv_data[2] == 0x00 &&
      (p_adv_data[0] == 20 || p_adv_data[0] == 24)) {
    const UINT8 *uuid = p_adv_data + 3;
    if (RPR->scanning_state != 2 || memcmp(uuid, RPR->scanning_uuid, 16) == 0) {
      const UINT16 oob = (UINT16)(p_adv_data[19] | (p_adv_data[20] << 8));
      UINT32 hash = 0;
      if (p_adv_data[0] == 24)
        hash = (UINT32)p_adv_data[21] | ((UINT32)p_adv_data[22] << 8) |
               ((UINT32)p_adv_data[23] << 16) | ((UINT32)p_adv_data[24] << 24);
      remote_provisioning_add_uuid(bda, uuid, oob, hash, p_adv_report->rssi);
      used = TRUE;
    }
  }
  if (evt == BTM_BLE_CONNECT_EVT) {
    const UINT8 *svc = rpr_find_ad(p_adv_data, RPR_AD_SERVICE_DATA);
    const UINT8 *list = rpr_find_ad(p_adv_data, RPR_AD_UUID16_COMPLETE);
    if (list == NULL)
      list = rpr_find_ad(p_adv_data, RPR_AD_UUID16_INCOMPLETE);
    BOOLEAN listed = FALSE;
    // Entries start behind length and type. With a length of 5 they are at 2 and 4, and i = 6 ends
    // the loop; an odd last octet is not read as half an entry.
    for (UINT8 i = 2; list != NULL && i + 1u <= list[0]; i = (UINT8)(i + 2))
      listed |= (list[i] | (list[i + 1] << 8)) == RPR_UUID_PROVISIONING_SERVICE;
    // Flags, the listed service and its service data must all be present. Length 21 is type (1),
    // service UUID (2), device UUID (16) and OOB (2), which puts the device UUID at svc + 4.
    if (rpr_find_ad(p_adv_data, RPR_AD_FLAGS) != NULL && listed && svc != NULL && svc[0] == 21 &&
        (svc[2] | (svc[3] << 8)) == RPR_UUID_PROVISIONING_SERVICE) {
      const UINT8 *uuid = svc + 4;
      const UINT16 oob = (UINT16)(svc[20] | (svc[21] << 8));
      if (RPR->scanning_state != 0 &&
          (RPR->scanning_state != 2 || memcmp(uuid, RPR->scanning_uuid, 16) == 0)) {
        scanned_item_t *item = remote_provisioning_add_uuid(bda, uuid, oob, 0, p_adv_report->rssi);
        // Here the advert names the device itself, so its data can be collected at once, without
        // waiting for a second packet.
        if (item != NULL && item->extended_scan_timeout != 0) {
          memcpy(item->scanning_bd_addr, bda, 6);
          rpr_collect(item, p_adv_data);
        }
        used = TRUE;
      }
      // Independent of the scan above: a client's scan and the search for the link's device can
      // both use the same advert.
      if (gatt_search && memcmp(uuid, LINK->uuid, 16) == 0) {
        mesh_core_start_stop_scan(FALSE, FALSE);
        // Phase 2 is set before the connection is requested; it also keeps further adverts of the
        // device from starting a second attempt.
        LINK->link_opening_phase = 2;
        memcpy(LINK->bd_addr, bda, 6);
        LINK->bd_addr_type = p_adv_report->ble_addr_type;
        if (!tavra_bt_gatt_le_connect(LINK->bd_addr, LINK->bd_addr_type, 2, TRUE)) {
          // A refused request returns to the search, with 10 seconds to succeed. Refusals one and
          // two give num_retries 1 and 2; the third ends the opening.
          if (++LINK->num_retries < 3) {
            mesh_core_start_stop_scan(TRUE, FALSE);
            LINK->link_opening_phase = 1;
            LINK->connect_timeout = 10;
            remote_provisioning_timer_start();
          } else {
            remote_provisioning_execute(MESH_RPR_STATUS_LINK_OPEN_FAILED);
          }
        }
      }
    }
  }
  return used;
}

/* ---- timer ---- */

static void remote_provisioning_timeout(uintptr_t param) {
  // Runs once a second while something counts down. The timer fires once, so it is started again
  // at the end if still needed.
  BOOLEAN again = FALSE;
  // A time-out of 5 reaches 0 on the fifth tick. The table stays, so the devices found are kept
  // until the next scan start or stop.
  if (RPR->scan_timeout != 0 && --RPR->scan_timeout == 0) {
    RPR->scanning_state = 0;
    if (!remote_provisioning_extended_scan_running())
      mesh_core_start_stop_scan(FALSE, FALSE);
  }
  for (UINT8 i = 0; RPR->p_scan_items != NULL && i < RPR->num_scanned_uuids; i++) {
    scanned_item_t *item = &RPR->p_scan_items[i];
    // Time is up for this device: the report goes out with success even if some wanted types were
    // not seen.
    if (item->extended_scan_timeout != 0 && --item->extended_scan_timeout == 0)
      remote_provisioning_send_extended_scan_report(NULL, MESH_RPR_STATUS_SUCCESS, item);
  }
  if (LINK->connect_timeout != 0 && --LINK->connect_timeout == 0)
    remote_provisioning_execute(MESH_RPR_STATUS_LINK_OPEN_FAILED);
  // Evaluated after the steps above because they can end the very counts it looks at.
  again = RPR->scan_timeout != 0 || remote_provisioning_extended_scan_running() ||
          LINK->connect_timeout != 0;
  if (again)
    tavra_start_timer(&RPR->timer, 1);
}

void tavra_bt_mesh_remote_provisioning_server_init(void) {
  // The first call sets up the timer and the provisioning layer. Later calls only reset, since
  // clearing everything again would lose the table, the queue and a timer that may be running.
  if (!RPR->initialized) {
    memset(RPR, 0, sizeof(*RPR));
    RPR->initialized = TRUE;
    tavra_init_timer(&RPR->timer, remote_provisioning_timeout, 0, TAVRA_SECONDS_TIMER);
    LINK->provision_procedure = RPR_PROCEDURE_NONE;
    provisioning_init(NULL);
    return;
  }
  // Frees the table and its waiting reports first; remote_provisioning_link_cleanup then drops the
  // rest of the queue.
  remote_provisioning_free_scanned_items();
  RPR->scanning_state = 0;
  RPR->scan_of_extended_scan = FALSE;
  RPR->scan_timeout = 0;
  tavra_stop_timer(&RPR->timer);
  remote_provisioning_link_cleanup();
  /* A message still in flight belongs to the core send now; its completion finds it unknown
   * and releases it. */
  LINK->inbound_packet_sending = 0;
  LINK->p_inflight_event = NULL;
}
