/* The Health Server of the node: per element that carries one, its faults with their test and
 * company, the fast period divisor, the attention timer and the periodic Current Status. */
#ifndef MESH_HEALTH_H
#define MESH_HEALTH_H

#include "mesh/core/foundation.h"

#define HEALTH_FAULTS_MAX 16
#define HEALTH_DIVISOR_MAX 15

/* What a server keeps in storage, 21 bytes, all servers as one record in server order. */
typedef struct __attribute__((packed)) {
  UINT8 fast_period_log;
  UINT8 faults_number;
  UINT8 test_id;
  UINT16 company_id;
  UINT8 fault_array[HEALTH_FAULTS_MAX];
} tHEALTH_NVM_STATE;

/* What a server holds while it runs. */
typedef struct {
  UINT64 attention_end; /* mesh time attention ends; 0 when off */
  UINT64 timer_end;     /* mesh time the publication timer expires; 0 when stopped */
  tavra_timer_t timer;
  tavra_timer_t attention_timer;
  tFOUNDATION_NVM_ELEMENT *p_elem;
  UINT8 model_idx;
} tHEALTH_STATE_ELEMENT;

typedef struct {
  tavra_bt_mesh_core_fault_test_cb_t fault_test_cb;
  tavra_bt_mesh_core_attention_cb_t attention_cb;
  UINT8 count;
  tHEALTH_STATE_ELEMENT elements[1]; /* count of them */
} tHEALTH_STATE;

extern tHEALTH_STATE *health_state_;
extern tHEALTH_NVM_STATE *health_nvm_state;

/* The run-time state of a model record, or null. */
tHEALTH_STATE_ELEMENT *health_find_state_element(const tFOUNDATION_NVM_MODEL *p_model);
/* Sets the faults of the element's server; FALSE when the element has none. */
tavra_bool_t tavra_bt_mesh_core_health_set_faults(UINT8 element_idx, UINT8 test_id,
                                                  UINT16 company_id, UINT8 faults_number,
                                                  const UINT8 *fault_array);
/* Writes the stored record; TRUE when it was written whole. */
tavra_bool_t health_write_config_(void);

#endif /* MESH_HEALTH_H */
