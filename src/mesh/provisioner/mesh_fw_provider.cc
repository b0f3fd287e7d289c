/* The firmware update provider (mesh_fw_provider.h). */
#include "mesh/provisioner/mesh_fw_provider.h"

#include <string.h>

#include "mesh/core/access_layer.h"

// These three are passed as model ids: the first names the model that fw_subscription adds to or
// removes from the group on a target node, the other two go into the contexts of the messages to
// the distributor.
#define FW_MODEL_UPDATE_SERVER 0xFF00
#define FW_MODEL_DISTRIBUTION_CLIENT 0xFE03
#define FW_MODEL_DISTRIBUTION_STOP 0xFF01
#define TAVRA_BT_ILLEGAL_ACTION 8113

// New states go in at the head, so fw_find_state meets the newest state of a distributor first. A
// state leaves the list only in mesh_fw_provider_free_state.
mesh_fw_provider_state_t *mesh_fw_provider_states;
// One callback is shared by all distributions, so a later status query replaces the callback of an
// earlier one. While it is NULL, a received status drives the state machine instead of being
// reported.
static tavra_bt_mesh_fw_provider_callback_t fw_provider_callback;

// Only the callback is cleared; states already on the list stay there with their queues.
void tavra_bt_mesh_model_fw_provider_init(void) {
  fw_provider_callback = NULL;
}

static mesh_fw_provider_state_t *fw_find_state(UINT16 distributor) {
  for (mesh_fw_provider_state_t *s = mesh_fw_provider_states; s != NULL; s = s->p_next)
    if (s->distributor_addr == distributor)
      return s;
  return NULL;
}

// The state is unlinked first, so a lookup by address no longer finds it while its queue is
// cancelled, and the queue and node list go before the structure that points at them. The caller
// must not touch p_state afterwards.
void mesh_fw_provider_free_state(mesh_fw_provider_state_t *p_state) {
  for (mesh_fw_provider_state_t **pp = &mesh_fw_provider_states; *pp != NULL;
       pp = &(*pp)->p_next) {
    if (*pp == p_state) {
      *pp = p_state->p_next;
      break;
    }
  }
  tavra_bt_mesh_models_utils_cancel_all(&p_state->p_out_event);
  if (p_state->p_updating_node != NULL)
    tavra_bt_free_buffer(p_state->p_updating_node);
  tavra_bt_free_buffer(p_state);
}

/* Distribution requests are not reported: an ended one leaves the queue and is released. */
static void fw_provider_send_complete_callback(tavra_bt_mesh_event_t *p_event) {
  if (p_event->tx_status == 0)
    return;
  // The state may already be gone when a message ends; the event is then only released.
  mesh_fw_provider_state_t *s = fw_find_state(p_event->dst);
  if (s != NULL)
    tavra_bt_mesh_models_utils_send_complete(&s->p_out_event, p_event->dst);
  tavra_bt_mesh_release_event(p_event);
}

/* A reliable distribution message to the distributor on the state's queue. */
static tavra_bool_t fw_send(mesh_fw_provider_state_t *s, tavra_bt_mesh_event_t *p_event,
                            UINT16 opcode, const UINT8 *p_params, UINT16 len) {
  // Callers pass the result of fw_create_event straight in, so a context that could not be created
  // ends here.
  if (p_event == NULL)
    return FALSE;
  p_event->reply = 1;
  return tavra_bt_mesh_models_utils_send(p_event, &s->p_out_event, TRUE, opcode, p_params, len,
                                         fw_provider_send_complete_callback) == TAVRA_BT_SUCCESS;
}

static tavra_bt_mesh_event_t *fw_create_event(mesh_fw_provider_state_t *s, UINT16 model_id) {
  return tavra_bt_mesh_create_event(0, MESH_COMPANY_ID_BT_SIG, model_id, s->distributor_addr,
                                    s->app_key_idx);
}

static tavra_bool_t fw_send_fw_id(mesh_fw_provider_state_t *s, tavra_bt_mesh_event_t *p_event,
                                  UINT16 opcode) {
  UINT8 b[3 + MESH_DFU_FW_ID_MAX];
  UINT8 *p = b;
  // The call moves p past what it wrote, so p - b is the length to send. The buffer leaves 3 bytes
  // beside the longest identifier.
  mesh_dfu_fw_id_to_data(&s->firmware_id, &p);
  return fw_send(s, p_event, opcode, b, (UINT16)(p - b));
}

/* Subscription add or delete of one node's update model to the group. */
static tavra_bool_t fw_subscription(mesh_fw_provider_state_t *s, UINT16 node, UINT8 operation) {
  tavra_bt_mesh_event_t *p_event = mesh_configure_create_event(node, TRUE);
  if (p_event == NULL)
    return FALSE;
  tavra_bt_mesh_config_model_subscription_change_data_t d;
  memset(&d, 0, sizeof(d));
  d.operation = operation;
  d.element_addr = node;
  d.company_id = MESH_COMPANY_ID_BT_SIG;
  d.model_id = FW_MODEL_UPDATE_SERVER;
  // Low byte first: group 0xC105 is stored as 05 C1.
  d.addr[0] = (UINT8)s->group_addr;
  d.addr[1] = (UINT8)(s->group_addr >> 8);
  return tavra_bt_mesh_config_model_subscription_change(p_event, &d);
}

static void fw_send_start(mesh_fw_provider_state_t *s) {
  // The 5 covers the 3 bytes that go with the identifier and the 2 of the group address; each node
  // adds 2. An 8-byte identifier and 3 nodes give 8 + 6 + 5 = 19. This is the upper bound, since
  // skipped nodes make the message shorter and p - b is what is sent.
  const UINT16 len = (UINT16)(s->firmware_id.fw_id_len + 2 * s->group_size + 5);
  UINT8 *b = (UINT8 *)tavra_bt_get_buffer(len);
  if (b == NULL)
    return;
  UINT8 *p = b;
  mesh_dfu_fw_id_to_data(&s->firmware_id, &p);
  *p++ = (UINT8)s->group_addr;
  *p++ = (UINT8)(s->group_addr >> 8);
  for (UINT16 i = 0; i < s->group_size; i++) {
    // A node whose subscription failed does not listen on the group, so it is left out of the list
    // given to the distributor.
    if (s->p_updating_node[i].state != FW_NODE_SUBSCRIBED)
      continue;
    *p++ = (UINT8)s->p_updating_node[i].addr;
    *p++ = (UINT8)(s->p_updating_node[i].addr >> 8);
  }
  fw_send(s, fw_create_event(s, FW_MODEL_DISTRIBUTION_CLIENT), MESH_FW_DISTRIBUTION_START, b,
          (UINT16)(p - b));
  tavra_bt_free_buffer(b);
}

// One step of the state machine. Subscribing and unsubscribing send one configuration request per
// step and return 1; mesh_fw_provider_process_sub_status records the outcome and steps again. When
// no request is left to send and none is outstanding, the message to the distributor follows. A
// step in FW_DIST_STOP_SENT frees s, so callers must not use s after a return of 1 without knowing
// its state.
UINT8 mesh_provider_send_next(mesh_fw_provider_state_t *s) {
  // A non-zero group_size implies that p_updating_node is set, because both are filled together;
  // the loops below rely on it.
  if (s->group_size == 0) {
    s->distributor_state = FW_DIST_FINISHED;
    return 1;
  }
  if (s->distributor_state == FW_DIST_SUBSCRIBING || s->distributor_state == FW_DIST_UNSUBSCRIBING) {
    const BOOLEAN add = s->distributor_state == FW_DIST_SUBSCRIBING;
    for (UINT16 i = 0; i < s->group_size; i++) {
      mesh_fw_provider_node_t *n = &s->p_updating_node[i];
      // Adding looks for nodes not yet asked, removing for nodes that did subscribe; nodes in
      // other states are passed over.
      if (n->state != (add ? FW_NODE_TO_SUBSCRIBE : FW_NODE_SUBSCRIBED))
        continue;
      if (fw_subscription(s, n->addr, add ? MESH_SUBS_OP_ADD : MESH_SUBS_OP_DELETE)) {
        n->state = add ? FW_NODE_ADD_SENT : FW_NODE_DELETE_SENT;
        return 1;
      }
      // The request could not be sent, so the node is given up and the loop tries the next one
      // instead of waiting for a status.
      n->state = FW_NODE_DONE;
    }
  }
  if (s->p_updating_node != NULL) {
    BOOLEAN all_done = TRUE;
    for (UINT16 i = 0; i < s->group_size; i++)
      if (s->p_updating_node[i].state != FW_NODE_DONE)
        all_done = FALSE;
    // When every node has failed there is nobody to distribute to, and the run ends without a
    // message to the distributor.
    if (all_done) {
      s->distributor_state = FW_DIST_FINISHED;
      return 1;
    }
  }
  switch (s->distributor_state) {
    case FW_DIST_SUBSCRIBING:
      /* Nodes still waiting for their subscription status keep the start back. */
      for (UINT16 i = 0; i < s->group_size; i++)
        if (s->p_updating_node[i].state == FW_NODE_ADD_SENT)
          return 1;
      // The state changes before the send. The return of 0 makes fw_run step again, which moves
      // FW_DIST_START_SENT on to FW_DIST_DISTRIBUTING in the same run.
      s->distributor_state = FW_DIST_START_SENT;
      fw_send_start(s);
      return 0;
    case FW_DIST_START_SENT:
      s->distributor_state = FW_DIST_DISTRIBUTING;
      return 1;
    case FW_DIST_UNSUBSCRIBING:
      for (UINT16 i = 0; i < s->group_size; i++)
        if (s->p_updating_node[i].state == FW_NODE_DELETE_SENT)
          return 1;
      // Stop goes to the distributor only after the last outstanding delete is settled. The return
      // of 1 leaves s alive to receive the answer.
      s->distributor_state = FW_DIST_STOP_SENT;
      fw_send_fw_id(s, fw_create_event(s, FW_MODEL_DISTRIBUTION_STOP), MESH_FW_DISTRIBUTION_STOP);
      return 1;
    case FW_DIST_STOP_SENT:
      mesh_fw_provider_free_state(s);
      return 1;
    default:
      return 1;
  }
}

// Steps until a step returns 1. The last step may have freed s, so nothing here reads it after the
// loop.
static void fw_run(mesh_fw_provider_state_t *s) {
  while (mesh_provider_send_next(s) == 0) {
  }
}

// Looks through the node lists of all states, whatever their progress, so that one node is not
// taken into two distributions. States made by a status query may have no list yet.
static BOOLEAN fw_node_in_distribution(UINT16 addr) {
  for (mesh_fw_provider_state_t *s = mesh_fw_provider_states; s != NULL; s = s->p_next)
    for (UINT16 i = 0; s->p_updating_node != NULL && i < s->group_size; i++)
      if (s->p_updating_node[i].addr == addr)
        return TRUE;
  return FALSE;
}

// Starts a distribution through the node p_event is addressed to. The event only supplies the
// distributor address and key index and is released on each path where it is not NULL; the
// configuration requests use contexts of their own. TRUE means that the state was set up and
// stepped, not that a node has subscribed.
tavra_bool_t tavra_bt_mesh_fw_provider_start(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_fw_distribution_start_data_t *p_data) {
  if (p_event == NULL)
    return FALSE;
  const mesh_fw_provider_state_t *old = fw_find_state(p_event->dst);
  // The NULL test comes first because the later terms read p_data. A state in FW_DIST_IDLE, such
  // as one created by a status query, does not block a start.
  BOOLEAN refuse = p_data == NULL || p_data->group_size == 0 ||
                   p_data->group_size > MESH_FW_PROVIDER_MAX_NODES ||
                   p_data->firmware_id.fw_id_len > MESH_DFU_FW_ID_MAX ||
                   (old != NULL && old->distributor_state != FW_DIST_IDLE);
  // The loop stops at the first node already in use, and does not run at all when the request is
  // refused above, so p_data is not read when NULL.
  for (UINT16 i = 0; !refuse && i < p_data->group_size; i++)
    refuse = fw_node_in_distribution(p_data->update_nodes_list[i]);
  if (refuse) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  mesh_fw_provider_state_t *s =
      (mesh_fw_provider_state_t *)tavra_bt_get_buffer((UINT16)sizeof(mesh_fw_provider_state_t));
  if (s == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  memset(s, 0, sizeof(*s));
  // Both values are copied before the event is released, as it must not be read after that.
  s->distributor_addr = p_event->dst;
  s->app_key_idx = p_event->app_key_idx;
  tavra_bt_mesh_release_event(p_event);
  // group_size is at most MESH_FW_PROVIDER_MAX_NODES here, which keeps the size within UINT16.
  s->p_updating_node = (mesh_fw_provider_node_t *)tavra_bt_get_buffer(
      (UINT16)(sizeof(mesh_fw_provider_node_t) * p_data->group_size));
  if (s->p_updating_node == NULL) {
    tavra_bt_free_buffer(s);
    return FALSE;
  }
  for (UINT16 i = 0; i < p_data->group_size; i++) {
    s->p_updating_node[i].state = FW_NODE_TO_SUBSCRIBE;
    s->p_updating_node[i].addr = p_data->update_nodes_list[i];
  }
  s->firmware_id = p_data->firmware_id;
  s->group_addr = p_data->group_addr;
  s->group_size = p_data->group_size;
  s->distributor_state = FW_DIST_SUBSCRIBING;
  // The state is linked only when complete, and before fw_run, so that answers to the first
  // request can find it.
  s->p_next = mesh_fw_provider_states;
  mesh_fw_provider_states = s;
  fw_run(s);
  return TRUE;
}

// Turns a distribution round: the subscribed nodes are removed from the group first, and the
// distributor is told to stop after that. The state outlives this call and is freed later.
tavra_bool_t tavra_bt_mesh_fw_provider_stop(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return FALSE;
  mesh_fw_provider_state_t *s = fw_find_state(p_event->dst);
  tavra_bt_mesh_release_event(p_event);
  // There is nothing to stop in FW_DIST_IDLE, and a stop under way is not started again.
  if (s == NULL || s->distributor_state == FW_DIST_IDLE ||
      s->distributor_state == FW_DIST_STOP_SENT || s->distributor_state == FW_DIST_UNSUBSCRIBING)
    return FALSE;
  s->distributor_state = FW_DIST_UNSUBSCRIBING;
  fw_run(s);
  return TRUE;
}

// Asks the distributor for its status; the answer reaches p_callback through fw_handle_status and,
// for some statuses, fw_handle_details. An unknown distributor gets a new state, because the reply
// queue and the lookup by source address both need one.
tavra_bool_t tavra_bt_mesh_fw_provider_get_status(tavra_bt_mesh_event_t *p_event,
                                                  const mesh_dfu_fw_id_t *p_fw_id,
                                                  tavra_bt_mesh_fw_provider_callback_t p_callback) {
  if (p_event == NULL)
    return FALSE;
  mesh_fw_provider_state_t *s = fw_find_state(p_event->dst);
  if (s == NULL) {
    s = (mesh_fw_provider_state_t *)tavra_bt_get_buffer((UINT16)sizeof(mesh_fw_provider_state_t));
    if (s == NULL) {
      tavra_bt_mesh_release_event(p_event);
      return FALSE;
    }
    // Zeroing gives FW_DIST_IDLE, an empty node list and an empty queue.
    memset(s, 0, sizeof(*s));
    s->distributor_addr = p_event->dst;
    s->app_key_idx = p_event->app_key_idx;
    s->p_next = mesh_fw_provider_states;
    mesh_fw_provider_states = s;
  }
  // While subscriptions change, an incoming status must drive the state machine, so no callback is
  // installed then.
  if (s->distributor_state == FW_DIST_SUBSCRIBING ||
      s->distributor_state == FW_DIST_UNSUBSCRIBING) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  fw_provider_callback = p_callback;
  return fw_send_fw_id(s, p_event, MESH_FW_DISTRIBUTION_GET);
}

// Works only for a known distributor whose distribution is running. A refused event that is not
// NULL is released here, so the caller must not release it again.
tavra_result_t tavra_bt_mesh_model_fw_provider_details_list_get(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  mesh_fw_provider_state_t *s = fw_find_state(p_event->dst);
  if (s == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return 5;
  }
  if (s->distributor_state != FW_DIST_DISTRIBUTING) {
    tavra_bt_mesh_release_event(p_event);
    return TAVRA_BT_ILLEGAL_ACTION;
  }
  UINT8 b[3 + MESH_DFU_FW_ID_MAX];
  UINT8 *p = b;
  mesh_dfu_fw_id_to_data(&s->firmware_id, &p);
  p_event->reply = 1;
  return tavra_bt_mesh_models_utils_send(p_event, &s->p_out_event, TRUE,
                                         MESH_FW_DISTRIBUTION_DETAILS_LIST, b, (UINT16)(p - b),
                                         fw_provider_send_complete_callback);
}

static UINT16 fw_le16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

// Takes a distributor's status: one status byte, block number and block total of two bytes each,
// then the firmware identifier from offset 5. Without a callback the answer moves the state
// machine; with one it is reported, directly or after the details have been fetched.
static void fw_handle_status(mesh_fw_provider_state_t *s, tavra_bt_mesh_event_t *p_event,
                             const UINT8 *p_data, UINT16 len) {
  mesh_dfu_fw_id_t id;
  const UINT8 *p = p_data + 5;
  UINT16 rest = (UINT16)(len >= 5 ? len - 5 : 0);
  // The length byte of the identifier is at offset 7, so at least 8 bytes are needed before it is
  // read. With 8 in that byte the message must be exactly 16 bytes long. Anything else is dropped
  // and leaves the pending request queued.
  if (len < 8 || len != 8u + p_data[7] || !mesh_dfu_fw_id_from_data(&id, &p, &rest)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // The answer has arrived, so the waiting request to this distributor is taken off the queue
  // before a new one may be sent.
  tavra_bt_mesh_models_utils_cancel_send(&s->p_out_event, s->distributor_addr);
  s->status = p_data[0];
  s->block_num = fw_le16(p_data + 1);
  s->total_blocks = fw_le16(p_data + 3);
  if (fw_provider_callback == NULL) {
    tavra_bt_mesh_release_event(p_event);
    if (s->distributor_state == FW_DIST_START_SENT)
      s->distributor_state = s->status == 1 ? FW_DIST_DISTRIBUTING : FW_DIST_IDLE;
    else if (s->distributor_state == FW_DIST_STOP_SENT)
      mesh_fw_provider_free_state(s);
    else
      fw_run(s);
    return;
  }
  // These statuses are not reported yet: the node list is requested first, and fw_handle_details
  // calls the callback with both together.
  if (s->status == 1 || s->status == 6) {
    tavra_bt_mesh_release_event(p_event);
    fw_send_fw_id(s, fw_create_event(s, FW_MODEL_DISTRIBUTION_CLIENT),
                  MESH_FW_DISTRIBUTION_DETAILS_GET);
    return;
  }
  // Only the status is filled in; the other fields stay zero and there are no node entries, so the
  // callback must look at num_nodes before reading any.
  tavra_bt_mesh_fw_distribution_status_data_t d;
  memset(&d, 0, sizeof(d));
  d.status = s->status;
  fw_provider_callback(MESH_FW_PROVIDER_EVT_DISTRIBUTION_STATUS, p_event, &d);
}

static void fw_handle_details(mesh_fw_provider_state_t *s, tavra_bt_mesh_event_t *p_event,
                              const UINT8 *p_data, UINT16 len) {
  // Each entry takes 3 bytes, and num_nodes is a UINT8, which limits a list to 255 entries or 765
  // bytes.
  if (fw_provider_callback == NULL || len % 3 != 0 || len / 3 > 255) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  tavra_bt_mesh_models_utils_cancel_send(&s->p_out_event, s->distributor_addr);
  const UINT8 n = (UINT8)(len / 3);
  tavra_bt_mesh_fw_distribution_status_data_t *d =
      (tavra_bt_mesh_fw_distribution_status_data_t *)tavra_bt_get_buffer(
          (UINT16)(sizeof(tavra_bt_mesh_fw_distribution_status_data_t) +
                   n * sizeof(tavra_bt_mesh_fw_distribution_details_t)));
  if (d == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // The buffer is not zeroed, so every field is set here. Status and block counts come from the
  // status message received before.
  d->status = s->status;
  d->firmware_id = s->firmware_id;
  d->block_num = s->block_num;
  d->total_blocks = s->total_blocks;
  d->num_nodes = n;
  for (UINT8 i = 0; i < n; i++) {
    // With 6 bytes n is 2, and entry 1 takes its address from bytes 3 and 4 and its status from
    // byte 5.
    d->node[i].unicast_address = fw_le16(p_data + 3 * i);
    d->node[i].status = p_data[3 * i + 2];
  }
  // A state made by a status query has no nodes of its own and takes over the distributor's list.
  // group_size is set only if the list was allocated; the report below goes out either way.
  if (s->p_updating_node == NULL && n != 0) {
    s->p_updating_node =
        (mesh_fw_provider_node_t *)tavra_bt_get_buffer((UINT16)(sizeof(mesh_fw_provider_node_t) * n));
    if (s->p_updating_node != NULL) {
      s->group_size = n;
      for (UINT8 i = 0; i < n; i++) {
        s->p_updating_node[i].addr = d->node[i].unicast_address;
        s->p_updating_node[i].state = FW_NODE_SUBSCRIBED;
      }
    }
  }
  // The callback is cleared before the call, so that a new status query made from inside it can
  // install its own without having it wiped on return.
  tavra_bt_mesh_fw_provider_callback_t cb = fw_provider_callback;
  fw_provider_callback = NULL;
  cb(MESH_FW_PROVIDER_EVT_DISTRIBUTION_STATUS, p_event, d);
  // The report lives only for the duration of the callback, which must copy what it wants to keep.
  tavra_bt_free_buffer(d);
}

// FALSE means the message is not for this model and the event is untouched. TRUE means it was
// recognised and, outside the 0xFFFF case, taken over.
tavra_bool_t tavra_bt_mesh_model_fw_provider_message_handler(tavra_bt_mesh_event_t *p_event,
                                                             const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  if (p_event->opcode != MESH_FW_DISTRIBUTION_STATUS &&
      p_event->opcode != MESH_FW_DISTRIBUTION_DETAILS_LIST)
    return FALSE;
  // With this model id the caller only asks whether the opcode belongs here, so the event is
  // neither handled nor released.
  if (p_event->model_id == 0xFFFF)
    return TRUE;
  // Only a distributor that already has a state is listened to; a message from another source is
  // dropped.
  mesh_fw_provider_state_t *s = fw_find_state(p_event->src);
  if (s == NULL || p_data == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  if (p_event->opcode == MESH_FW_DISTRIBUTION_STATUS)
    fw_handle_status(s, p_event, p_data, data_len);
  else
    fw_handle_details(s, p_event, p_data, data_len);
  return TRUE;
}

// Settles the subscription request of one node and steps each state that is adding or removing.
// The event is only read and stays with the caller.
void mesh_fw_provider_process_sub_status(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_model_subscription_status_data_t *p_status) {
  if (p_event == NULL)
    return;
  const BOOLEAN failed = p_status == NULL;
  // A NULL status means the request itself failed, so p_event is the outgoing message and the node
  // is its destination; an answer carries the node as its source.
  const UINT16 node = failed ? p_event->dst : p_event->src;
  const BOOLEAN ok = !failed && p_status->status == 0;
  for (mesh_fw_provider_state_t *s = mesh_fw_provider_states; s != NULL;) {
    // The next link is read first because fw_run works through a step that can free a state.
    mesh_fw_provider_state_t *next = s->p_next;
    if (s->distributor_state == FW_DIST_SUBSCRIBING ||
        s->distributor_state == FW_DIST_UNSUBSCRIBING) {
      const BOOLEAN add = s->distributor_state == FW_DIST_SUBSCRIBING;
      for (UINT16 i = 0; i < s->group_size; i++) {
        mesh_fw_provider_node_t *n = &s->p_updating_node[i];
        if (n->addr != node || n->state != (add ? FW_NODE_ADD_SENT : FW_NODE_DELETE_SENT))
          continue;
        // A removed node goes back to FW_NODE_TO_SUBSCRIBE, not FW_NODE_DONE. If it were done, the
        // all-done test in mesh_provider_send_next would finish the run before the stop is sent to
        // the distributor.
        n->state = ok ? (add ? FW_NODE_SUBSCRIBED : FW_NODE_TO_SUBSCRIBE) : FW_NODE_DONE;
      }
      fw_run(s);
    }
    s = next;
  }
}
