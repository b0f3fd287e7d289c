/* Stand-ins for the parts of the mesh core not built yet: the message contexts of the access
 * layer, the test signals and the node's Network Transmit state. */
#include <string.h>

#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_event.h"

tavra_bt_mesh_event_t *tavra_bt_mesh_create_event(UINT8 element_idx, UINT16 company_id,
                                                  UINT16 model_id, UINT16 dst,
                                                  UINT16 app_key_idx) {
  tavra_bt_mesh_event_t *p = (tavra_bt_mesh_event_t *)tavra_bt_get_buffer(sizeof(*p));
  if (p == NULL)
    return NULL;
  memset(p, 0, sizeof(*p));
  p->element_idx = element_idx;
  p->company_id = company_id;
  p->model_id = model_id;
  p->opcode = 0xFFFF;
  p->ttl = MESH_USE_DEFAULT_TTL;
  p->dst = dst;
  p->app_key_idx = app_key_idx;
  tavra_init_timer(&p->timer, NULL, (uintptr_t)p, TAVRA_SECONDS_TIMER);
  return p;
}

tavra_bt_mesh_event_t *tavra_bt_mesh_create_reply_event(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return NULL;
  tavra_stop_timer(&p_event->timer);
  UINT16 src = p_event->src;
  p_event->src = p_event->dst;
  p_event->dst = src;
  p_event->reply = 1;
  return p_event;
}

tavra_bt_mesh_event_t *tavra_bt_mesh_copy_event(tavra_bt_mesh_event_t *p_event) {
  tavra_bt_mesh_event_t *p = tavra_bt_mesh_create_event(
      p_event->element_idx, p_event->company_id, p_event->model_id, p_event->dst,
      p_event->app_key_idx);
  if (p == NULL)
    return NULL;
  tavra_timer_t timer = p->timer;
  memcpy(p, p_event, sizeof(*p));
  p->timer = timer;
  p->p_next = NULL;
  p->retrans_cnt = 0;
  p->group_list = NULL;
  p->num_in_group = 0;
  if (p_event->num_in_group != 0 && p_event->group_list != NULL) {
    p->group_list = (UINT16 *)tavra_bt_get_buffer((UINT16)(p_event->num_in_group * 2));
    if (p->group_list == NULL) {
      tavra_bt_mesh_release_event(p);
      return NULL;
    }
    memcpy(p->group_list, p_event->group_list, p_event->num_in_group * 2u);
    p->num_in_group = p_event->num_in_group;
  }
  return p;
}

void tavra_bt_mesh_release_event(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return;
  tavra_stop_timer(&p_event->timer);
  tavra_bt_free_buffer(p_event->group_list);
  tavra_bt_free_buffer(p_event);
}

tavra_result_t tavra_bt_mesh_core_test_mode_signal(UINT16 opcode, const UINT8 *p_data,
                                                   UINT16 data_len) {
  return TAVRA_BT_ERROR;
}

UINT8 mesh_core_net_trans_state(void) {
  return 0x4A;
}
