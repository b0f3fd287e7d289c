/* The outstanding-request queue of the client models and the small codecs every model shares
 * (mesh_model_utils.h). */
#include "mesh/models/mesh_models_utils.h"

#include <string.h>

#include "mesh/app/mesh_application.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"

// Keeps each client's outstanding requests in a linked list whose head the client owns, and
// converts the compact values that messages carry. Sending appends a request, starts its reply
// timer if it has a timeout and passes it to the core. A request leaves the list through an
// answer, a newer request, a failed send, a cancel, or its client calling the send-complete
// function, as it must after a timeout. Completion callbacks see status 1 for a timeout and 2 for
// a request ended by an answer or a newer request. The codecs below the queue keep no state; the
// element search and the active firmware identifier read the node's configuration.
tavra_bool_t tavra_bt_mesh_model_trace_enabled;

/* ---- request queue ---- */

static BOOLEAN mesh_models_is_group(UINT16 addr) {
  return addr >= MESH_GROUP_ADDR_MIN;
}

// Answered entries have been zeroed, so this finds only responders that are still awaited.
static BOOLEAN mesh_models_group_lists(const tavra_bt_mesh_event_t *p, UINT16 addr) {
  if (p->group_list == NULL)
    return FALSE;
  for (UINT16 i = 0; i < p->num_in_group; i++)
    if (p->group_list[i] == addr)
      return TRUE;
  return FALSE;
}

static void mesh_models_stop_timer(tavra_bt_mesh_event_t *p) {
  if (tavra_is_timer_in_use(&p->timer))
    tavra_stop_timer(&p->timer);
}

/* Ends the request that an answer from addr settles: the first one addressed to addr, or a
 * group request whose list named addr and now has every entry answered (each answer zeroes
 * its entries in every group request on the way). Its send is cancelled; with_callback: its
 * completion runs with status 2, else it is released. */
static void mesh_models_cancel_send(tavra_bt_mesh_event_t **p_queue, UINT16 addr,
                                    BOOLEAN with_callback) {
  if (p_queue == NULL)
    return;
  // Walking the links rather than the nodes lets the head be unlinked like any other entry.
  for (tavra_bt_mesh_event_t **pp = p_queue; *pp != NULL; pp = &(*pp)->p_next) {
    tavra_bt_mesh_event_t *p = *pp;
    /* Whether this request's own list held the address: a request whose list never named
     * the answering node is not ended by it. */
    BOOLEAN listed = FALSE;
    BOOLEAN empty = TRUE;
    if (mesh_models_is_group(p->dst) && p->group_list != NULL) {
      for (UINT16 i = 0; i < p->num_in_group; i++) {
        // With a list of {5, 7}, an answer from 5 leaves {0, 7} and the request waits on; an
        // answer from 7 then leaves {0, 0} and ends it. The scan goes on after a match, so a
        // repeated address is cleared everywhere.
        if (p->group_list[i] == addr) {
          p->group_list[i] = 0;
          listed = TRUE;
        }
        if (p->group_list[i] != 0)
          empty = FALSE;
      }
    }
    // Without a list, a group request ends only when addr is the group address itself.
    if (p->dst != addr && !(mesh_models_is_group(p->dst) && empty && listed))
      continue;
    *pp = p->p_next;
    p->p_next = NULL;
    // The request is out of the list and its timer stopped before the callback runs, so the
    // callback may release it or queue another. It is not touched after that.
    mesh_models_stop_timer(p);
    tavra_bt_mesh_core_cancel_send(p);
    if (with_callback && p->complete_callback != NULL) {
      p->tx_status = 2;
      p->complete_callback(p);
    } else {
      tavra_bt_mesh_release_event(p);
    }
    return;
  }
}

static void mesh_models_append(tavra_bt_mesh_event_t **p_queue, tavra_bt_mesh_event_t *p_event) {
  if (p_queue == NULL)
    return;
  p_event->p_next = NULL;
  tavra_bt_mesh_event_t **pp = p_queue;
  // Adding at the tail keeps the queue in sending order, so searches meet the oldest request
  // first.
  while (*pp != NULL)
    pp = &(*pp)->p_next;
  *pp = p_event;
}

tavra_result_t tavra_bt_mesh_models_utils_send(
    tavra_bt_mesh_event_t *p_event, tavra_bt_mesh_event_t **p_queue, tavra_bool_t is_command,
    UINT16 opcode, const UINT8 *p_params, UINT16 params_len,
    tavra_bt_mesh_core_send_complete_callback_t complete_callback) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  /* A newer request to a node ends the one still waiting for it, and a request to a listed
   * responder of a waiting group request ends that group request. */
  if (p_queue != NULL) {
    for (tavra_bt_mesh_event_t *q = *p_queue; q != NULL; q = q->p_next) {
      if (q->dst == p_event->dst ||
          (mesh_models_is_group(q->dst) && mesh_models_group_lists(q, p_event->dst))) {
        // Passing q->dst, not the new destination, ends a group request even if other responders
        // on its list have not answered. The loop must stop here because q may be gone after its
        // completion.
        mesh_models_cancel_send(p_queue, q->dst, TRUE);
        break;
      }
    }
  }
  p_event->opcode = opcode;
  p_event->complete_callback = complete_callback;
  // On entry, reply on a command says that an answer is expected: the flag is cleared for the
  // core, but reply_timeout is kept and arms the timer below. The other branch zeroes the timeout,
  // so such messages never wait.
  if (is_command && p_event->reply) {
    p_event->reply = 0;
  } else {
    /* Servers send with is_command clear: their statuses are replies, which the core does not
     * retransmit. */
    p_event->reply = is_command ? 0 : 1;
    p_event->reply_timeout = 0;
  }
  // Queued and timed before the core gets it, so the request can already be found if the core
  // reports back during the send.
  mesh_models_append(p_queue, p_event);
  if (p_event->reply_timeout != 0) {
    tavra_init_timer(&p_event->timer, tavra_bt_mesh_models_utils_timer_callback,
                     (uintptr_t)p_event, TAVRA_MILLI_SECONDS_TIMER);
    tavra_start_timer(&p_event->timer,
                      (UINT32)p_event->reply_timeout * MESH_MODELS_REPLY_TIMEOUT_UNIT_MS);
  }
  const UINT16 dst = p_event->dst;
  const tavra_result_t res =
      tavra_bt_mesh_core_send(p_event, p_params, params_len, complete_callback);
  // A failed send takes the request out of the queue again. It is released here only when there is
  // no completion callback.
  if (res != TAVRA_BT_SUCCESS) {
    mesh_models_stop_timer(p_event);
    tavra_bt_mesh_models_utils_send_complete(p_queue, dst);
    if (complete_callback == NULL)
      tavra_bt_mesh_release_event(p_event);
  }
  return res;
}

void tavra_bt_mesh_models_utils_ack_received(tavra_bt_mesh_event_t **p_queue, UINT16 src) {
  mesh_models_cancel_send(p_queue, src, TRUE);
}

void tavra_bt_mesh_models_utils_cancel_send(tavra_bt_mesh_event_t **p_queue, UINT16 addr) {
  mesh_models_cancel_send(p_queue, addr, FALSE);
}

// Only unlinks the first request to dst and stops its timer: it neither releases the event nor
// runs its callback, so the caller still has to deal with the event. TRUE is returned even when
// nothing matched.
tavra_bool_t tavra_bt_mesh_models_utils_send_complete(tavra_bt_mesh_event_t **p_queue,
                                                      UINT16 dst) {
  if (p_queue == NULL)
    return TRUE;
  for (tavra_bt_mesh_event_t **pp = p_queue; *pp != NULL; pp = &(*pp)->p_next) {
    tavra_bt_mesh_event_t *p = *pp;
    if (p->dst != dst)
      continue;
    *pp = p->p_next;
    p->p_next = NULL;
    mesh_models_stop_timer(p);
    break;
  }
  return TRUE;
}

/* The queued contexts are released: nothing else refers to them once the core's send is
 * cancelled. */
void tavra_bt_mesh_models_utils_cancel_all(tavra_bt_mesh_event_t **p_queue) {
  if (p_queue == NULL)
    return;
  tavra_bt_mesh_event_t *p = *p_queue;
  *p_queue = NULL;
  while (p != NULL) {
    // The link is read first because the event is released before the loop moves on.
    tavra_bt_mesh_event_t *next = p->p_next;
    p->p_next = NULL;
    tavra_bt_mesh_core_cancel_send(p);
    mesh_models_stop_timer(p);
    tavra_bt_mesh_release_event(p);
    p = next;
  }
}

tavra_bool_t tavra_bt_mesh_models_utils_opcode_queued(tavra_bt_mesh_event_t **p_queue, UINT16 dst,
                                                      const UINT16 *p_opcodes, UINT8 count) {
  if (p_queue == NULL)
    return FALSE;
  for (const tavra_bt_mesh_event_t *p = *p_queue; p != NULL; p = p->p_next) {
    // Several opcodes may be waiting for one destination, so the search goes on past an entry
    // whose opcode does not match.
    if (p->dst != dst)
      continue;
    for (UINT8 i = 0; i < count; i++)
      if (p->opcode == p_opcodes[i])
        return TRUE;
  }
  return FALSE;
}

/* No answer in time: the request ends with status 1 and stays queued until its client's
 * completion callback takes it out. */
void tavra_bt_mesh_models_utils_timer_callback(uintptr_t param) {
  // The timer carries only the event and not its queue, so the entry cannot be unlinked here.
  tavra_bt_mesh_event_t *p_event = (tavra_bt_mesh_event_t *)param;
  if (p_event == NULL)
    return;
  MESH_MODELS_TRACE("models_utils: no reply opcode:%x dst:%x", p_event->opcode, p_event->dst);
  p_event->tx_status = 1;
  tavra_bt_mesh_core_cancel_send(p_event);
  mesh_models_stop_timer(p_event);
  if (p_event->complete_callback != NULL)
    p_event->complete_callback(p_event);
}

/* ---- codecs ---- */

static const UINT32 kTranstimeStepMs[4] = {100, 1000, 10000, 600000};

// The low six bits count steps and the top two choose the step length: 0x45 is 5 steps of 1000 ms,
// 5000 ms. A count of 0x3F yields 0, as does a count of 0.
UINT32 get_transtime_in_ms(UINT8 transtime) {
  const UINT8 steps = transtime & 0x3F;
  if (steps == 0 || steps == 0x3F)
    return 0;
  return steps * kTranstimeStepMs[transtime >> 6];
}

// Picks the finest step length that can hold the time in 62 steps, since a count of 63 is reserved
// for the unknown value. Division rounds down: 6250 ms is over 6200, becomes 0x46 and decodes to
// 6000 ms.
UINT8 mesh_time_ms_to_transtime(UINT32 time_ms) {
  if (time_ms == 0xFFFFFFFFu)
    return 0x3F;
  if (time_ms <= 6200)
    return (UINT8)(time_ms / 100);
  if (time_ms <= 62000)
    return (UINT8)(0x40 | (time_ms / 1000));
  if (time_ms <= 620000)
    return (UINT8)(0x80 | (time_ms / 10000));
  /* Longer than 62 steps of 10 minutes: the longest time the octet can say. */
  UINT32 steps = time_ms / 600000;
  if (steps > 0x3E)
    steps = 0x3E;
  return (UINT8)(0xC0 | steps);
}

// Gives the smallest n with 2^n not below value: 5 and 8 both give 3, 0 and 1 give 0. The 64-bit
// shift lets values above 2^31 end at 32.
UINT8 uint32_to_log(UINT32 value) {
  UINT8 n = 0;
  while (n < 32 && ((UINT64)1 << n) < value)
    n++;
  return n;
}

UINT32 uint32_from_log(UINT8 n) {
  // The mask keeps the shift within the width of the type, so n counts modulo 32.
  return (UINT32)1 << (n & 31);
}

// The exponent is stored plus one, leaving 0 free for zero. Others round up to a power of two: 5
// becomes 4, which decodes to 8. From 0xFFFF upwards the result is 0xFF.
UINT8 uint32_to_log_heartbeat(UINT32 value) {
  if (value <= 1)
    return (UINT8)value;
  if (value >= 0xFFFF)
    return 0xFF;
  return (UINT8)(uint32_to_log(value) + 1);
}

UINT32 uint32_from_log_heartbeat(UINT8 n) {
  if (n == 0)
    return 0;
  if (n == 0xFF)
    return 0xFFFF;
  return (UINT32)1 << ((n - 1) & 31);
}

// Integer square root, rounded down, found one binary digit at a time from powers of four. For 10,
// bit starts at 4: value becomes 6 and result 4; then bit 1 leaves value 1 and result 3.
UINT32 utl_sqrt(UINT32 value) {
  UINT32 result = 0;
  UINT32 bit = (UINT32)1 << 30;
  while (bit > value)
    bit >>= 2;
  while (bit != 0) {
    if (value >= result + bit) {
      value -= result + bit;
      result = (result >> 1) + bit;
    } else {
      result >>= 1;
    }
    bit >>= 2;
  }
  return result;
}

// To find further elements with the same model, call again with the last result plus one. The int
// result keeps -1 apart from each element index.
int mesh_model_find_element_idx(UINT16 model_id, UINT8 start_idx) {
  const tavra_bt_mesh_core_config_t *cfg = mesh_core_config;
  if (cfg == NULL)
    return -1;
  for (UINT8 e = start_idx; e < cfg->elements_num; e++) {
    const tavra_bt_mesh_core_config_element_t *el = &cfg->elements[e];
    for (UINT8 m = 0; m < el->models_num; m++)
      if (el->models[m].model_id == model_id)
        return e;
  }
  return -1;
}

/* ---- firmware identifier ---- */

tavra_bool_t mesh_dfu_fw_id_from_data(mesh_dfu_fw_id_t *p_id, const UINT8 **pp_data,
                                      UINT16 *p_len) {
  const UINT8 *p = *pp_data;
  // Both length checks come before any write, so on FALSE the identifier, the cursor and the
  // remaining length are unchanged.
  if (*p_len < 3)
    return FALSE;
  const UINT8 id_len = p[2];
  if (id_len > MESH_DFU_FW_ID_MAX || *p_len < 3u + id_len)
    return FALSE;
  // The company comes low byte first, then the length, then the identifier. Six bytes 34 12 02 AA
  // BB CC give company 0x1234 and identifier AA BB, leaving one byte.
  p_id->company_id = (UINT16)(p[0] | (p[1] << 8));
  p_id->fw_id_len = id_len;
  memcpy(p_id->fw_id, p + 3, id_len);
  *pp_data = p + 3 + id_len;
  *p_len = (UINT16)(*p_len - 3 - id_len);
  return TRUE;
}

// Writes the layout that mesh_dfu_fw_id_from_data reads and advances the cursor past it. No length
// is passed, so the caller must have room for 3 + MESH_DFU_FW_ID_MAX bytes.
void mesh_dfu_fw_id_to_data(const mesh_dfu_fw_id_t *p_id, UINT8 **pp_data) {
  UINT8 *p = *pp_data;
  const UINT8 n = p_id->fw_id_len <= MESH_DFU_FW_ID_MAX ? p_id->fw_id_len : MESH_DFU_FW_ID_MAX;
  p[0] = (UINT8)p_id->company_id;
  p[1] = (UINT8)(p_id->company_id >> 8);
  p[2] = n;
  memcpy(p + 3, p_id->fw_id, n);
  *pp_data = p + 3 + n;
}

tavra_bool_t mesh_dfu_compare_fw_id(const mesh_dfu_fw_id_t *p_a, const mesh_dfu_fw_id_t *p_b) {
  // The length limit is tested before memcmp, which bounds the comparison. Bytes beyond fw_id_len
  // do not count.
  return p_a->company_id == p_b->company_id && p_a->fw_id_len == p_b->fw_id_len &&
         p_a->fw_id_len <= MESH_DFU_FW_ID_MAX &&
         memcmp(p_a->fw_id, p_b->fw_id, p_a->fw_id_len) == 0;
}

tavra_bool_t mesh_dfu_get_active_fw_id(mesh_dfu_fw_id_t *p_id) {
  const UINT64 fw = mesh_config.firmware_id;
  // A zero firmware_id means that there is no identifier, and p_id is left as it was.
  if (fw == 0)
    return FALSE;
  p_id->company_id = mesh_config.company_id;
  p_id->fw_id_len = 8;
  // Most significant byte first, unlike the company: 0x0102030405060708 is stored as 01 to 08.
  for (int i = 0; i < 8; i++)
    p_id->fw_id[i] = (UINT8)(fw >> (8 * (7 - i)));
  return TRUE;
}

/* ---- opcode names ---- */

const char *mesh_dfu_opcode_to_string(UINT16 opcode) {
  static const char *const kNames[] = {
      "INFO GET",    "INFO STATUS",   "UPDATE GET",  "UPDATE PREPARE",   "UPDATE START",
      "UPDATE ABORT", "UPDATE APPLY", "UPDATE STATUS", "DISTR GET",      "DISTR START",
      "DISTR STOP",  "DISTR STATUS",  "DISTR DETAILS GET", "DISTR DETAILS LIST"};
  // The names must stay in opcode order, as the offset from 0xB601 is the index: 0xB60E picks the
  // last, at 13.
  if (opcode >= 0xB601 && opcode <= 0xB60E)
    return kNames[opcode - 0xB601];
  return "OPCODE NOT FOUND";
}

const char *mesh_obj_opcode_to_string(UINT16 opcode) {
  // A switch rather than a table, because CHUNK and BLOCK GET have one-byte opcodes outside the
  // 0xB7xx run.
  switch (opcode) {
    case 0xB701: return "GET";
    case 0xB702: return "START";
    case 0xB703: return "ABORT";
    case 0xB704: return "STATUS";
    case 0xB705: return "BLOCK TX START";
    case 0xB706: return "BLOCK TX STATUS";
    case 0x7D: return "CHUNK";
    case 0x7E: return "BLOCK GET";
    case 0xB709: return "BLOCK STATUS";
    case 0xB70A: return "INFO GET";
    case 0xB70B: return "INFO STATUS";
    case 0xB70C: return "PHASE GET";
    case 0xB70D: return "PHASE STATUS";
    default: return "OPCODE NOT FOUND";
  }
}
