/* What the light servers share (light_server_common.h). */
#include "mesh/models/light_server_common.h"

#include <string.h>

#include "mesh/models/mesh_models_utils.h"

// Keeps the light servers' states in one singly linked list and edits and encodes their colour
// components. Each component is an array of four UINT16 values indexed by the LIGHT_COMPONENT_
// constants, and most helpers take two of them at once. Nothing here writes a record: the setters
// report whether a value changed, so the caller can decide whether to store.
typedef struct light_list_entry_t {
  struct light_list_entry_t *p_next;
} light_list_entry_t;

void *light_server_state_prepare(void *pp_first, void *p_found, UINT16 size) {
  light_list_entry_t **pp = (light_list_entry_t **)pp_first;
  light_list_entry_t *s = (light_list_entry_t *)p_found;
  if (s != NULL) {
    // The link is saved across the memset; without it, every state behind this one would drop off
    // the list.
    light_list_entry_t *p_next = s->p_next;
    memset(s, 0, size);
    s->p_next = p_next;
    return s;
  }
  s = (light_list_entry_t *)tavra_memory_permanent_allocate(size);
  if (s == NULL)
    return NULL;
  memset(s, 0, size);
  // pp walks the links themselves, not the entries, so an empty list needs no special case: the
  // head pointer is then the link that gets set.
  while (*pp != NULL)
    pp = &(*pp)->p_next;
  *pp = s;
  return s;
}

tavra_bool_t light_server_pair_last_set(UINT16 *p_a, UINT16 *p_b, UINT16 a, UINT16 b) {
  if (p_a[LIGHT_COMPONENT_LAST] == a && p_b[LIGHT_COMPONENT_LAST] == b)
    return FALSE;
  p_a[LIGHT_COMPONENT_LAST] = a;
  p_b[LIGHT_COMPONENT_LAST] = b;
  return TRUE;
}

tavra_bool_t light_server_pair_default_set(UINT16 *p_a, UINT16 *p_b, const UINT8 *p) {
  const UINT16 a = light_get16(p), b = light_get16(p + 2);
  if (p_a[LIGHT_COMPONENT_DEFAULT] == a && p_b[LIGHT_COMPONENT_DEFAULT] == b)
    return FALSE;
  p_a[LIGHT_COMPONENT_DEFAULT] = a;
  p_b[LIGHT_COMPONENT_DEFAULT] = b;
  return TRUE;
}

tavra_bool_t light_server_pair_range_set(UINT16 *p_a, UINT16 *p_b, const UINT8 *p_data,
                                         UINT16 len, tavra_bool_t *p_changed) {
  if (len != 8)
    return FALSE;
  const UINT16 v[4] = {light_get16(p_data), light_get16(p_data + 2), light_get16(p_data + 4),
                       light_get16(p_data + 6)};
  // Equal bounds pass. The bytes 00 10 00 20 give min 0x1000 and max 0x2000; swapped, they are
  // refused before anything, *p_changed included, is written.
  if (v[1] < v[0] || v[3] < v[2])
    return FALSE;
  *p_changed = p_a[LIGHT_COMPONENT_MIN] != v[0] || p_a[LIGHT_COMPONENT_MAX] != v[1] ||
               p_b[LIGHT_COMPONENT_MIN] != v[2] || p_b[LIGHT_COMPONENT_MAX] != v[3];
  p_a[LIGHT_COMPONENT_MIN] = v[0];
  p_a[LIGHT_COMPONENT_MAX] = v[1];
  p_b[LIGHT_COMPONENT_MIN] = v[2];
  p_b[LIGHT_COMPONENT_MAX] = v[3];
  return TRUE;
}

UINT16 light_server_pair_range_status(UINT8 *buf, const UINT16 *p_a, const UINT16 *p_b) {
  buf[0] = 0x00;
  UINT8 *p = light_put16(light_put16(buf + 1, p_a[LIGHT_COMPONENT_MIN]), p_a[LIGHT_COMPONENT_MAX]);
  light_put16(light_put16(p, p_b[LIGHT_COMPONENT_MIN]), p_b[LIGHT_COMPONENT_MAX]);
  return 9;
}

UINT16 light_server_triple(UINT8 *buf, UINT16 lightness, UINT16 a, UINT16 b,
                           UINT32 remaining_time) {
  // buf needs room for 7 bytes, as the time octet may follow the three values.
  UINT8 *p = light_put16(light_put16(light_put16(buf, lightness), a), b);
  if (remaining_time != 0)
    *p++ = mesh_time_ms_to_transtime(remaining_time);
  return (UINT16)(p - buf);
}
