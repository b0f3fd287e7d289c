/* The message contexts (mesh_event.h): one heap block each, its group list a heap block of its
 * own that goes with it. */
#include "mesh/core/mesh_event.h"

#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"
#include "mesh/core/mesh_node.h"

#define EVT_ERR(...) MESH_CORE_TRACE(MESH_CORE_FID_EVENT, 2, __VA_ARGS__)

// The timer is set up after the memset, which would wipe it, and carries the event's address as
// its parameter.
static tavra_bt_mesh_event_t *mesh_event_alloc(void) {
  tavra_bt_mesh_event_t *p = (tavra_bt_mesh_event_t *)tavra_bt_get_buffer(sizeof(*p));
  if (p == NULL)
    return NULL;
  memset(p, 0, sizeof(*p));
  tavra_init_timer(&p->timer, NULL, (uintptr_t)p, TAVRA_SECONDS_TIMER);
  return p;
}

// Returns NULL when memory runs out, the application key is unknown or the model has no usable
// publication. In the last two cases the block is freed here.
tavra_bt_mesh_event_t *tavra_bt_mesh_create_event(UINT8 element_idx, UINT16 company_id,
                                                  UINT16 model_id, UINT16 dst,
                                                  UINT16 app_key_idx) {
  tavra_bt_mesh_event_t *p = mesh_event_alloc();
  if (p == NULL) {
    EVT_ERR("create_unsolicited_event: tavra_bt_get_buffer failed");
    return NULL;
  }
  p->company_id = company_id;
  p->model_id = model_id;
  p->element_idx = element_idx;
  // Marks an event that answers no received message; tavra_bt_mesh_create_reply_event returns such
  // an event unturned.
  p->opcode = 0xFFFF;
  // A core message gets only its TTL here; dst and app_key_idx stay 0 from the allocation.
  if (company_id == MESH_COMPANY_ID_CORE) {
    p->ttl = MESH_USE_DEFAULT_TTL;
  } else if (dst != 0) {
    UINT8 app_slot, net_slot;
    UINT16 net_global;
    // The device key isn't in the application key table, so it skips the lookup. For other keys
    // the lookup only proves that the index exists; the slots found aren't used.
    if (app_key_idx != MESH_APP_KEY_IDX_DEV_KEY &&
        !foundation_find_appkey_(app_key_idx, &app_slot, &net_slot, &net_global)) {
      EVT_ERR("create_unsolicited_event: no app_key_idx:%x", app_key_idx);
      tavra_bt_free_buffer(p);
      return NULL;
    }
    p->app_key_idx = app_key_idx;
    p->dst = dst;
    p->credential_flag = 0;
    p->ttl = MESH_USE_DEFAULT_TTL;
  } else if (tavra_bt_mesh_core_get_publication(p) != TAVRA_BT_SUCCESS) {
    tavra_bt_free_buffer(p);
    return NULL;
  }
  p->reply = 0;
  // Element addresses follow the primary one: node 0x0100 and element 2 give 0x0102.
  p->src = (UINT16)(node_nv_data.state.node_id + element_idx);
  return p;
}

// Turns the event in place and returns the same block, so the caller still holds one event, not
// two.
tavra_bt_mesh_event_t *tavra_bt_mesh_create_reply_event(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return NULL;
  if (tavra_is_timer_in_use(&p_event->timer)) {
    EVT_ERR("create_reply: with timer active:%x", p_event->opcode);
    tavra_stop_timer(&p_event->timer);
  }
  if (p_event->opcode == 0xFFFF)
    return p_event;
  // Swaps the ends: a message from 0x0005 to 0x0100 becomes one from 0x0100 to 0x0005.
  const UINT16 src = p_event->src;
  p_event->src = p_event->dst;
  p_event->dst = src;
  p_event->ttl = MESH_USE_DEFAULT_TTL;
  p_event->retrans_cnt = 0;
  p_event->reply = 1;
  return p_event;
}

/* The copy has a group list of its own, so that either event can be released first. */
tavra_bt_mesh_event_t *tavra_bt_mesh_copy_event(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return NULL;
  tavra_bt_mesh_event_t *p = mesh_event_alloc();
  if (p == NULL)
    return NULL;
  // The fresh timer is put back after the memcpy; otherwise the copy would carry the source's
  // timer state, with a parameter that points to the source.
  const tavra_timer_t timer = p->timer;
  memcpy(p, p_event, sizeof(*p));
  p->timer = timer;
  // The copy is in no list, so it mustn't keep the source's link.
  p->p_next = NULL;
  p->retrans_cnt = 0;
  // Cleared before the allocation so that the two events never share a list; without a source list
  // the copy stays at none.
  p->group_list = NULL;
  p->num_in_group = 0;
  if (p_event->num_in_group != 0 && p_event->group_list != NULL) {
    p->group_list = (UINT16 *)tavra_bt_get_buffer((UINT16)(p_event->num_in_group * 2));
    if (p->group_list == NULL) {
      tavra_bt_free_buffer(p);
      return NULL;
    }
    memcpy(p->group_list, p_event->group_list, p_event->num_in_group * 2u);
    p->num_in_group = p_event->num_in_group;
  }
  return p;
}

void tavra_bt_mesh_release_event(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL || p_event == MESH_REPLY_MARKER)
    return;
  // A timer left running would later work on a freed block.
  if (tavra_is_timer_in_use(&p_event->timer)) {
    EVT_ERR("release_event: with timer active:%x", p_event->opcode);
    tavra_stop_timer(&p_event->timer);
  }
  tavra_bt_free_buffer(p_event->group_list);
  tavra_bt_free_buffer(p_event);
}
