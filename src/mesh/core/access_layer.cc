/* The core send, the access layer and the upper transport (access_layer.h). A send owns its
 * event until the completion, which comes exactly once: from the layers below when the message
 * went out, from the retransmission timer after the last access-level retransmission, 1 ms
 * after a refusal, or when the core is reset (the event's tx_status then reads 1). */
#include "mesh/core/access_layer.h"

#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"

// Both trace groups use level 2 for errors and level 4 for debug output. Only the feature id
// differs between access layer and upper transport.
#define ACC_ERR(...) MESH_CORE_TRACE(MESH_CORE_FID_ACCESS, 2, __VA_ARGS__)
#define ACC_DBG(...) MESH_CORE_TRACE(MESH_CORE_FID_ACCESS, 4, __VA_ARGS__)
#define UT_ERR(...) MESH_CORE_TRACE(MESH_CORE_FID_UPPER_TRANSPORT, 2, __VA_ARGS__)
#define UT_DBG(...) MESH_CORE_TRACE(MESH_CORE_FID_UPPER_TRANSPORT, 4, __VA_ARGS__)

// Supplies another node's device key. Sends call it with the destination and incoming messages
// with the source. It returns the key, or NULL when it has none, and writes the global index of
// the network key to use.
tavra_bt_mesh_core_get_dev_key_callback_t tavra_bt_mesh_core_get_dev_key_callback;

// Replaces the earlier callback. With NULL, sends under another node's device key are refused, and
// incoming device-key messages are tried with this node's own key only.
void tavra_bt_mesh_core_set_dev_key_callback(tavra_bt_mesh_core_get_dev_key_callback_t callback) {
  tavra_bt_mesh_core_get_dev_key_callback = callback;
}

/* ---- the sends the core keeps ----
 * A send has an entry here while the core owes its sender a completion or has access-level
 * retransmissions to make. The entry owns the send: the layers below hold its event only with
 * access_layer_send_complete_callback and never release it; the entry ends the send exactly
 * once, with the sender's completion, or by releasing the event when the sender gave none. */

typedef struct access_layer_retrans_t {
  struct access_layer_retrans_t *next;
  // Identifies the entry. The list holds at most one entry per event, because keeping an event
  // again drops its old entry and a refusal reuses the one it finds.
  tavra_bt_mesh_event_t *p_event;
  tavra_bt_mesh_core_send_complete_callback_t complete_callback; /* the sender's */
  tavra_timer_t timer;
  BOOLEAN retrans; /* this layer retransmits the PDU */
  BOOLEAN ending;  /* the core's reset ends it */
  // Zero when the entry exists only to deliver a completion. The PDU is stored only for sends that
  // this layer retransmits.
  UINT16 params_len;
  /* the access PDU follows */
} access_layer_retrans_t;

// Newest first, as new entries are pushed at the head. Lookups, the reset and the idle check all
// work from this one list.
static access_layer_retrans_t *access_layer_retrans_first;

static void access_layer_retrans_timer_callback(uintptr_t param);

// The PDU shares the entry's buffer and starts right behind the structure, so freeing the entry
// frees it too.
static UINT8 *retrans_pdu(access_layer_retrans_t *p) {
  return (UINT8 *)(p + 1);
}

// Allocates an entry and links it, or returns NULL and leaves the list unchanged. The flags start
// out FALSE and the timer is prepared but not started.
static access_layer_retrans_t *access_layer_retrans_alloc(
    UINT16 params_len, const UINT8 *params,
    tavra_bt_mesh_core_send_complete_callback_t complete_callback,
    tavra_bt_mesh_event_t *p_event) {
  access_layer_retrans_t *p = (access_layer_retrans_t *)tavra_bt_get_buffer(
      (UINT16)(sizeof(access_layer_retrans_t) + params_len));
  if (p == NULL)
    return NULL;
  memset(p, 0, sizeof(*p));
  p->p_event = p_event;
  p->complete_callback = complete_callback;
  p->params_len = params_len;
  if (params_len != 0)
    memcpy(retrans_pdu(p), params, params_len);
  // The timer carries the event, not the entry. Its callback looks the entry up again and does
  // nothing when the entry has been freed meanwhile.
  tavra_init_timer(&p->timer, access_layer_retrans_timer_callback, (uintptr_t)p_event,
                   TAVRA_MILLI_SECONDS_TIMER);
  p->next = access_layer_retrans_first;
  access_layer_retrans_first = p;
  return p;
}

// Compares pointers without reading the event. Callers use this to learn whether a completion that
// ran inside a lower call has already ended the send.
static access_layer_retrans_t *access_layer_retrans_find(const tavra_bt_mesh_event_t *p_event) {
  for (access_layer_retrans_t *p = access_layer_retrans_first; p != NULL; p = p->next) {
    if (p->p_event == p_event)
      return p;
  }
  return NULL;
}

// Frees the entry only. It neither releases the event nor calls the sender, so callers copy the
// event and completion out of the entry first.
static void access_layer_retrans_free(access_layer_retrans_t *p_retrans) {
  // The timer lives inside the buffer freed below, so it has to be stopped before that memory
  // goes.
  tavra_stop_timer(&p_retrans->timer);
  for (access_layer_retrans_t **pp = &access_layer_retrans_first; *pp != NULL; pp = &(*pp)->next) {
    if (*pp == p_retrans) {
      *pp = p_retrans->next;
      break;
    }
  }
  tavra_bt_free_buffer(p_retrans);
}

BOOLEAN access_layer_is_idle(void) {
  return access_layer_retrans_first == NULL;
}

/* Ends a send: the sender's completion, or the event released when there is none. */
static void access_layer_end(tavra_bt_mesh_event_t *p_event,
                             tavra_bt_mesh_core_send_complete_callback_t complete_callback) {
  if (complete_callback == NULL)
    tavra_bt_mesh_release_event(p_event);
  else
    complete_callback(p_event);
}

/* Ends a send that failed: the sender's completion with tx_status 1, or the event released. */
static void access_layer_end_failed(tavra_bt_mesh_event_t *p_event,
                                    tavra_bt_mesh_core_send_complete_callback_t complete_callback) {
  ACC_DBG("access_layer_send_complete_callback: failed. complete_callback:%x",
          complete_callback != NULL);
  // The status is written only for a sender that will read it. Without a completion the event is
  // released straight away.
  if (complete_callback != NULL) {
    p_event->friend_addr = 0;
    p_event->tx_status = 1;
  }
  access_layer_end(p_event, complete_callback);
}

/* The layers below forget the event: its segmented transfer or its adverts. */
static void access_layer_forget_below(tavra_bt_mesh_event_t *p_event) {
  // Adverts are stopped only when the lower transport had no transfer of this event to cancel.
  if (!lower_transport_layer_cancel_send(p_event))
    mesh_stop_adv_for_mesh_event(p_event);
}

/* Every send kept at the call ends, each once, after the layers below forgot it: the sender's
 * completion with tx_status 1, or the event released. The entries stay listed until their
 * turn, so that a sender that cancels another of its sends from a completion takes it out of
 * this round; a send started from a completion is a new one and stays. */
void access_layer_reset(void) {
  // Marking first separates the sends present at the call from those that completions start during
  // the loop. New entries have ending FALSE, so the loop below terminates even if a completion
  // sends again.
  for (access_layer_retrans_t *p = access_layer_retrans_first; p != NULL; p = p->next)
    p->ending = TRUE;
  for (;;) {
    // The search restarts at the head for each send. A completion may add or free entries, so a
    // next pointer saved across it could point into freed memory.
    access_layer_retrans_t *p = access_layer_retrans_first;
    while (p != NULL && !p->ending)
      p = p->next;
    if (p == NULL)
      return;
    tavra_bt_mesh_event_t *p_event = p->p_event;
    tavra_bt_mesh_core_send_complete_callback_t sender = p->complete_callback;
    // The entry goes before the layers below are told to forget the event. A completion they might
    // still deliver then finds no entry and is ignored.
    access_layer_retrans_free(p);
    if (MESH_EVENT_IS_REAL(p_event)) {
      access_layer_forget_below(p_event);
      access_layer_end_failed(p_event, sender);
    }
  }
}

/* A transmission of a kept send went out: the next access-level retransmission is timed, or
 * the send ends with what the layers below wrote into the event. */
void access_layer_send_complete_callback(tavra_bt_mesh_event_t *p_event) {
  // No entry means that the send was cancelled or has already ended. The event may be gone by
  // then, so it is not read before this check.
  access_layer_retrans_t *p = access_layer_retrans_find(p_event);
  if (p == NULL)
    return;
  // The count drops in the timer callback, not here. With retrans_cnt 2, the first send and two
  // timed ones go out, three in all, and the completion of the third finds 0 and ends the send.
  if (p->retrans && p_event->retrans_cnt != 0) {
    tavra_stop_timer(&p->timer);
    // The wait is in steps of 50 ms, offset by one: retrans_time 0 waits 50 ms and retrans_time 1
    // waits 100 ms.
    tavra_start_timer(&p->timer, (UINT32)(p_event->retrans_time + 1) * 50);
    return;
  }
  // The entry is freed before the sender is called, so a completion that sends the same event
  // again gets a fresh entry that nothing here frees afterwards.
  tavra_bt_mesh_core_send_complete_callback_t sender = p->complete_callback;
  access_layer_retrans_free(p);
  access_layer_end(p_event, sender);
}

/* The key slot of an event: a device key by the model (0: not allowed), else the application
 * key slot of its global index (looked up, and moved to the new key in phase 2). */
static BOOLEAN access_layer_event_key(const tavra_bt_mesh_event_t *p_event, BOOLEAN retrans,
                                      UINT8 *p_slot) {
  // Models 0x0001 and 0x0005 address another node and use that node's device key. The other models
  // listed use this node's own key, and model 0x1202 only with the listed opcodes: 0x8238 passes,
  // 0x8237 is refused.
  if (p_event->app_key_idx == MESH_APP_KEY_IDX_DEV_KEY) {
    const UINT16 m = p_event->model_id;
    if (m == 0x0001 || m == 0x0005) {
      *p_slot = ACCESS_KEY_REMOTE_DEV;
      return TRUE;
    }
    const UINT16 op = p_event->opcode;
    // A retransmission skips the model and opcode test, which the event passed when it was first
    // sent.
    if (retrans || m == 0x0000 || m == 0x0004 || m == 0x1201 ||
        (m == 0x1202 &&
         (op == 0x5C || op == 0x8238 || op == 0x8239 || op == 0x823C || op == 0x823F))) {
      *p_slot = ACCESS_KEY_OWN_DEV;
      return TRUE;
    }
    ACC_ERR("Core Send: ignore dev key with Model:%x opcode:%x", m, op);
    return FALSE;
  }
  UINT8 net_slot;
  UINT16 net_global;
  // Only the application key slot is used from this lookup. The access send finds the network key
  // itself from the key's binding.
  if (!foundation_find_appkey_(p_event->app_key_idx, p_slot, &net_slot, &net_global)) {
    if (retrans)
      ACC_ERR("retrans_timer_callback: unknown app_key_idx:%x", p_event->app_key_idx);
    else
      ACC_ERR("Core Send: ignore unknown app_key_idx:%x", p_event->app_key_idx);
    return FALSE;
  }
  const UINT16 gi = node_nv_app_key[*p_slot].global_idx;
  // In phase 2 the replacement key sits in another slot under the same index with the new-key flag
  // set. If it is absent the send is refused, not made under the old key.
  if (gi & MESH_KEY_IDX_KR_PHASE2) {
    const UINT16 want = (UINT16)((gi & MESH_KEY_IDX_MASK) | MESH_KEY_IDX_NEW_KEY);
    // The bitmask has 64 bits, so the loop stops at 64 whatever the table size. A larger shift
    // would be undefined.
    for (UINT8 i = 0; i < tavra_bt_mesh_core_app_key_max_num && i < 64; i++) {
      if ((node_nv_data.app_key_bitmask & ((UINT64)1 << i)) &&
          node_nv_app_key[i].global_idx == want) {
        *p_slot = i;
        return TRUE;
      }
    }
    ACC_ERR("Core Send: no new app_key_idx:%x", p_event->app_key_idx);
    return FALSE;
  }
  return TRUE;
}

// Serves two purposes: with a count left it makes the next retransmission, and with a count of 0
// it ends a send that access_layer_fail_send refused. The slot is looked up anew each time, so a
// key refresh between two transmissions takes effect.
static void access_layer_retrans_timer_callback(uintptr_t param) {
  tavra_bt_mesh_event_t *p_event = (tavra_bt_mesh_event_t *)param;
  access_layer_retrans_t *p = access_layer_retrans_find(p_event);
  if (p == NULL)
    return;
  // Copied now because the send below may complete before it returns, and that frees the entry.
  tavra_bt_mesh_core_send_complete_callback_t sender = p->complete_callback;
  if (p_event->retrans_cnt != 0) {
    p_event->retrans_cnt--;
    /* The last transmission of a send without a completion ends it here once it is handed
     * down: the layers below keep nothing of it. */
    const BOOLEAN drop = p_event->retrans_cnt == 0 && sender == NULL;
    tavra_bt_mesh_core_send_complete_callback_t pass =
        drop ? NULL : access_layer_send_complete_callback;
    UINT8 slot;
    if (access_layer_event_key(p_event, TRUE, &slot)) {
      p_event->tx_status = 0;
      // The stored PDU is plaintext. The access send copies and encrypts it afresh under the
      // current sequence number, so retransmissions differ on air and the entry may be freed
      // during the call.
      if (access_layer_send(retrans_pdu(p), p->params_len, slot, p_event->element_idx,
                            p_event->dst, p_event->ttl, p_event->credential_flag, pass,
                            pass != NULL ? p_event : NULL)) {
        if (drop) {
          access_layer_retrans_t *q = access_layer_retrans_find(p_event);
          if (q != NULL)
            access_layer_retrans_free(q);
          tavra_bt_mesh_release_event(p_event);
        }
        // From here the completion of this transmission takes over: it starts the timer again or
        // ends the send.
        return;
      }
    }
  }
  /* A send that already ended (its completion came before the refusal) is not ended again. */
  p = access_layer_retrans_find(p_event);
  if (p == NULL)
    return;
  access_layer_retrans_free(p);
  access_layer_end_failed(p_event, sender);
}

/* A refused send ends 1 ms later through the retransmission timer. */
static void access_layer_fail_send(tavra_bt_mesh_event_t *p_event,
                                   tavra_bt_mesh_core_send_complete_callback_t complete_callback) {
  // A zero count makes the timer callback end the send instead of transmitting it again.
  p_event->retrans_cnt = 0;
  access_layer_retrans_t *p = access_layer_retrans_find(p_event);
  if (p == NULL)
    p = access_layer_retrans_alloc(0, NULL, complete_callback, p_event);
  // Without memory for an entry there is no timer, so the sender's completion runs at once,
  // possibly before tavra_bt_mesh_core_send has returned to its caller.
  if (p == NULL) {
    access_layer_end_failed(p_event, complete_callback);
    return;
  }
  p->complete_callback = complete_callback;
  tavra_stop_timer(&p->timer);
  // The short delay lets the sender's call return before its completion runs.
  tavra_start_timer(&p->timer, 1);
}

/* Keeps a send: its entry (with the PDU when this layer retransmits it) replaces any earlier
 * one of the event. FALSE when there is no memory; the send has then ended as a failure. */
static BOOLEAN access_layer_keep(tavra_bt_mesh_event_t *p_event, const UINT8 *pdu, UINT16 pdu_len,
                                 tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                                 BOOLEAN retrans) {
  // The sender gets no completion for the replaced entry, since the same event now belongs to the
  // new send and is completed through that.
  access_layer_retrans_t *old = access_layer_retrans_find(p_event);
  if (old != NULL)
    access_layer_retrans_free(old);
  access_layer_retrans_t *p = access_layer_retrans_alloc(pdu_len, pdu, complete_callback, p_event);
  if (p == NULL) {
    // This asks for memory again, but without room for the PDU. The smaller entry may fit, and the
    // failure is then reported through the timer.
    access_layer_fail_send(p_event, complete_callback);
    return FALSE;
  }
  p->retrans = retrans;
  return TRUE;
}

/* ---- core send ---- */

static UINT16 access_layer_put_opcode(UINT8 *p, const tavra_bt_mesh_event_t *p_event) {
  // SIG opcodes take one octet below 0x100 and otherwise two, high octet first: 0x8238 becomes 82
  // 38.
  if (p_event->company_id == MESH_COMPANY_ID_BT_SIG) {
    if (p_event->opcode < 0x100) {
      p[0] = (UINT8)p_event->opcode;
      return 1;
    }
    p[0] = (UINT8)(p_event->opcode >> 8);
    p[1] = (UINT8)p_event->opcode;
    return 2;
  }
  // Vendor opcodes take three octets: the opcode with the top two bits set, then the company id,
  // low octet first. Opcode 0x05 of company 0x1234 becomes C5 34 12.
  p[0] = (UINT8)((p_event->opcode & 0xFF) | 0xC0);
  p[1] = (UINT8)p_event->company_id;
  p[2] = (UINT8)(p_event->company_id >> 8);
  return 3;
}

// Takes the event over and returns success in all cases, so a refusal shows only in the
// completion. The caller must not touch the event afterwards unless it gave a completion, because
// without one the event may already be released.
tavra_result_t tavra_bt_mesh_core_send(tavra_bt_mesh_event_t *p_event, const UINT8 *params,
                                       UINT16 params_len,
                                       tavra_bt_mesh_core_send_complete_callback_t complete_callback) {
  if (!MESH_EVENT_IS_REAL(p_event))
    return TAVRA_BT_SUCCESS;
  p_event->tx_status = 0;
  // A missing parameter pointer counts as no parameters, whatever length came with it, so nothing
  // is copied from NULL.
  if (params == NULL)
    params_len = 0;

  // Core messages skip access encryption. Opcodes 0 to 3 go straight to the network layer as
  // control messages under network key slot 0, with destination 0 and TTL 0. The length must stay
  // below the transport maximum because the opcode takes one octet.
  if (p_event->company_id == MESH_COMPANY_ID_CORE) {
    if (p_event->opcode <= 3 && params_len < MESH_NET_TRANSPORT_MAX) {
      UINT8 op = (UINT8)p_event->opcode;
      // Without a completion there is nothing to keep. The network layer gets no event, and the
      // event is released as soon as the message is accepted.
      const BOOLEAN keep = complete_callback != NULL;
      if (keep && !access_layer_keep(p_event, NULL, 0, complete_callback, FALSE))
        return TAVRA_BT_SUCCESS;
      mesh_set_adv_params(0, 0, 0, 0, 0, 0);
      if (network_layer_send(&op, 1, params, (UINT8)params_len, 0, MESH_SEC_TYPE_NET, 1,
                             node_nv_data.state.node_id, 0, 0, 0xFFFFFFFF, 0,
                             keep ? access_layer_send_complete_callback : NULL,
                             keep ? p_event : NULL)) {
        if (!keep)
          tavra_bt_mesh_release_event(p_event);
        return TAVRA_BT_SUCCESS;
      }
      // The completion may have run inside the refused call. With the entry gone the send has
      // ended, and failing it again would complete it twice.
      if (keep && access_layer_retrans_find(p_event) == NULL)
        return TAVRA_BT_SUCCESS;
    }
    access_layer_fail_send(p_event, complete_callback);
    return TAVRA_BT_SUCCESS;
  }

  // The opcode is written before the length is checked, and the parameters are copied only after
  // the check.
  UINT8 pdu[ACCESS_PDU_MAX + 3];
  const UINT16 op_len = access_layer_put_opcode(pdu, p_event);
  // The sum is made in 32 bits. In 16 bits, 3 opcode octets and 65535 parameter octets would wrap
  // to 2 and pass the test.
  if ((UINT32)op_len + params_len > ACCESS_PDU_MAX) {
    ACC_ERR("Core Send: too long len:%d", op_len + params_len);
    access_layer_fail_send(p_event, complete_callback);
    return TAVRA_BT_SUCCESS;
  }
  if (params_len != 0)
    memcpy(pdu + op_len, params, params_len);
  const UINT16 pdu_len = (UINT16)(op_len + params_len);

  UINT8 slot;
  if (!access_layer_event_key(p_event, FALSE, &slot)) {
    access_layer_fail_send(p_event, complete_callback);
    return TAVRA_BT_SUCCESS;
  }

  // Replies and messages to this node go out once. Clearing the whole count also clears bit 0x80,
  // so the layers below don't repeat them either.
  if (p_event->reply || mesh_core_is_own_addr(p_event->dst))
    p_event->retrans_cnt = 0;
  // Bit 0x80 selects who repeats and the low seven bits say how often. 0x02 means two
  // retransmissions timed here, while 0x82 leaves the repeats to the advertising parameters set in
  // the upper transport.
  const BOOLEAN retrans = (p_event->retrans_cnt & 0x7F) != 0 && !(p_event->retrans_cnt & 0x80);
  const BOOLEAN keep = retrans || complete_callback != NULL;
  if (keep && !access_layer_keep(p_event, pdu, retrans ? pdu_len : 0, complete_callback, retrans))
    return TAVRA_BT_SUCCESS;

  if (access_layer_send(pdu, pdu_len, slot, p_event->element_idx, p_event->dst, p_event->ttl,
                        p_event->credential_flag, keep ? access_layer_send_complete_callback : NULL,
                        keep ? p_event : NULL)) {
    if (!keep)
      tavra_bt_mesh_release_event(p_event);
    return TAVRA_BT_SUCCESS;
  }
  /* A send that already ended (its completion came before the refusal) is not ended again. */
  if (keep && access_layer_retrans_find(p_event) == NULL)
    return TAVRA_BT_SUCCESS;
  // A refused first transmission with retransmissions left is treated as if it had gone out. The
  // timer starts, and a later attempt may still succeed.
  if (retrans && p_event->retrans_cnt != 0) {
    access_layer_send_complete_callback(p_event);
    return TAVRA_BT_SUCCESS;
  }
  access_layer_fail_send(p_event, complete_callback);
  return TAVRA_BT_SUCCESS;
}

// Ends a send silently: no completion is called and the event is not released, so it belongs to
// the caller again. An event that is not kept here is still withdrawn from the layers below.
void tavra_bt_mesh_core_cancel_send(tavra_bt_mesh_event_t *p_event) {
  if (!MESH_EVENT_IS_REAL(p_event))
    return;
  access_layer_retrans_t *p = access_layer_retrans_find(p_event);
  if (p != NULL)
    access_layer_retrans_free(p);
  access_layer_forget_below(p_event);
}

/* ---- access layer ---- */

static void access_put_be16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)(v >> 8);
  p[1] = (UINT8)v;
}

/* The IV index messages are sent under, most significant octet first. */
static void access_tx_iv_index(UINT8 *ivb) {
  UINT32 iv = mesh_core_get_iv_index();
  // While an IV update is in progress messages still go out under the previous index: with a
  // current index of 0x10 the octets are 00 00 00 0F.
  if (node_nv_data.state.iv_update_state == 1)
    iv -= 1;
  ivb[0] = (UINT8)(iv >> 24);
  ivb[1] = (UINT8)(iv >> 16);
  ivb[2] = (UINT8)(iv >> 8);
  ivb[3] = (UINT8)iv;
}

/* The access send to dst; label is the label UUID of a virtual dst (null: the first one of that
 * address in the node's table). */
static BOOLEAN access_layer_send_(const UINT8 *payload, UINT16 payload_len, UINT8 local_app_key_idx,
                                  UINT8 element_idx, UINT16 dst, const UINT8 *label, UINT8 ttl,
                                  UINT8 credential_flag,
                                  tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                                  tavra_bt_mesh_event_t *p_event) {
  // Counted before any check, so refused sends are included.
  transport_layers_stats.sent_access_layer_msg_cnt++;
  if (ttl == MESH_USE_DEFAULT_TTL)
    ttl = node_nv_data.state.state_default_ttl;
  if (payload_len == 0 || payload_len > ACCESS_PDU_MAX) {
    ACC_ERR("! Send Access Layer: invalid len:%d", payload_len);
    return FALSE;
  }
  const UINT16 src = (UINT16)(node_nv_data.state.node_id + element_idx);
  UINT8 ssd[7];
  // The number is read here, not advanced. It enters the nonce, so the message must go out under
  // this same number or the receiver cannot decrypt it.
  const UINT32 seq = mesh_core_sequence_number & MESH_SEQ_MASK;
  ssd[0] = (UINT8)(seq >> 16);
  ssd[1] = (UINT8)(seq >> 8);
  ssd[2] = (UINT8)seq;
  access_put_be16(ssd + 3, src);
  access_put_be16(ssd + 5, dst);
  UINT8 ivb[4];
  access_tx_iv_index(ivb);

  const UINT8 *key = NULL;
  UINT8 net_slot = 0;
  UINT8 nonce_type = MESH_NONCE_DEVICE;
  BOOLEAN have_net = FALSE;
  // A message to this node under the remote device key falls through to the next branch, since the
  // key needed is then the node's own and the callback isn't asked.
  if (local_app_key_idx == ACCESS_KEY_REMOTE_DEV && !mesh_core_is_own_addr(dst)) {
    UINT16 net_global = 0;
    if (tavra_bt_mesh_core_get_dev_key_callback != NULL)
      key = tavra_bt_mesh_core_get_dev_key_callback(dst, &net_global);
    if (key == NULL) {
      ACC_ERR("! No dev key");
      return FALSE;
    }
    have_net = find_netkey_(net_global, &net_slot);
  } else if (local_app_key_idx == ACCESS_KEY_REMOTE_DEV || local_app_key_idx == ACCESS_KEY_OWN_DEV) {
    key = node_nv_data.dev_key;
    have_net = find_netkey_(MESH_NETKEY_FIND_FIRST, &net_slot);
  } else {
    if (local_app_key_idx >= tavra_bt_mesh_core_app_key_max_num || node_nv_app_key == NULL ||
        !(node_nv_data.app_key_bitmask & ((UINT64)1 << local_app_key_idx))) {
      ACC_ERR("! No app key:%d", local_app_key_idx);
      return FALSE;
    }
    const MeshNvAppKey *ak = &node_nv_app_key[local_app_key_idx];
    key = ak->key;
    nonce_type = MESH_NONCE_APPLICATION;
    // An application key is sent under the network key it is bound to. If that key isn't found,
    // the first network key is used instead.
    have_net = find_netkey_(ak->global_net_key_idx, &net_slot) ||
               find_netkey_(MESH_NETKEY_FIND_FIRST, &net_slot);
  }
  if (!have_net) {
    ACC_ERR("! No net_key");
    return FALSE;
  }
  if (MESH_ADDR_IS_VIRTUAL(dst) && label == NULL) {
    label = mesh_core_ccm_find_virt_addr(dst);
    if (label == NULL) {
      ACC_ERR("! Send Access Layer: unknown virt addr:%x", dst);
      return FALSE;
    }
  }
  // Encryption works in place and puts the MIC behind the payload, hence the extra room. The short
  // MIC requested here has to match the szmic 0 passed to the upper transport.
  UINT8 buf[ACCESS_PDU_MAX + ACCESS_TRANS_MIC_LEN];
  memcpy(buf, payload, payload_len);
  if (!mesh_core_ccm_crypt_label(TRUE, nonce_type, ivb, ssd, 0, 0, FALSE, key, buf, payload_len,
                                 MESH_ADDR_IS_VIRTUAL(dst) ? label : NULL)) {
    ACC_ERR("! Send Access Layer: encryption failed");
    return FALSE;
  }
  return upper_transport_layer_send(buf, (UINT16)(payload_len + ACCESS_TRANS_MIC_LEN), 0,
                                    local_app_key_idx, net_slot, src, dst, ttl, credential_flag,
                                    complete_callback, p_event);
}

BOOLEAN access_layer_send(const UINT8 *payload, UINT16 payload_len, UINT8 local_app_key_idx,
                          UINT8 element_idx, UINT16 dst, UINT8 ttl, UINT8 credential_flag,
                          tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                          tavra_bt_mesh_event_t *p_event) {
  return access_layer_send_(payload, payload_len, local_app_key_idx, element_idx, dst, NULL, ttl,
                            credential_flag, complete_callback, p_event);
}

// Sends to a virtual address by its label UUID, which need not be in the node's table. There is no
// event or completion, so the return value is the only report.
BOOLEAN access_layer_send_to_label(const UINT8 *payload, UINT16 payload_len,
                                   UINT8 local_app_key_idx, UINT8 element_idx,
                                   const UINT8 *label_uuid, UINT8 ttl, UINT8 credential_flag) {
  UINT16 dst;
  if (label_uuid == NULL || mesh_core_calc_virt_addr(label_uuid, &dst) == 0)
    return FALSE;
  // The label is passed along with the address because two labels can share one address, and a
  // table lookup might pick the wrong one.
  return access_layer_send_(payload, payload_len, local_app_key_idx, element_idx, dst, label_uuid,
                            ttl, credential_flag, NULL, NULL);
}

/* Opens an upper transport PDU into buf under key. A virtual destination is tried with each
 * label of its address in the node's table: two labels may share one address. */
static BOOLEAN access_layer_open(UINT8 type, const UINT8 *iv_index, const UINT8 *seq_src_dst,
                                 UINT8 szmic, const UINT8 *key, const UINT8 *payload,
                                 UINT16 payload_len, UINT16 plain_len, UINT8 *buf) {
  const UINT16 dst = (UINT16)((seq_src_dst[5] << 8) | seq_src_dst[6]);
  if (!MESH_ADDR_IS_VIRTUAL(dst)) {
    memcpy(buf, payload, payload_len);
    return mesh_core_ccm_crypt_label(FALSE, type, iv_index, seq_src_dst, 0, 0, szmic != 0, key, buf,
                                     plain_len, NULL);
  }
  // The stored count is capped at the table size, so a bad count cannot lead the loop past the
  // array.
  const UINT8 n = foundation_virt_addr.num < FOUNDATION_VIRT_ADDR_MAX ? foundation_virt_addr.num
                                                                      : FOUNDATION_VIRT_ADDR_MAX;
  for (UINT8 i = 0; i < n; i++) {
    if (foundation_virt_addr.addr[i].short_val != dst)
      continue;
    // Decryption works in place, so a failed try spoils the buffer and the ciphertext must be
    // copied again for the next label.
    memcpy(buf, payload, payload_len);
    if (mesh_core_ccm_crypt_label(FALSE, type, iv_index, seq_src_dst, 0, 0, szmic != 0, key, buf,
                                  plain_len, foundation_virt_addr.addr[i].long_val))
      return TRUE;
  }
  return FALSE;
}

// Reverses access_layer_put_opcode and returns the opcode's length, or 0 when the payload is too
// short. The outputs are not written in that case. C5 34 12 gives opcode 0x05, company 0x1234 and
// length 3.
UINT8 access_layer_parse_payload(const UINT8 *payload, UINT16 payload_len, UINT16 *p_company_id,
                                 UINT16 *p_opcode) {
  if (payload == NULL || payload_len == 0)
    return 0;
  const UINT8 b0 = payload[0];
  if (b0 < 0x80) {
    *p_company_id = MESH_COMPANY_ID_BT_SIG;
    *p_opcode = b0;
    return 1;
  }
  if (b0 < 0xC0) {
    if (payload_len < 2)
      return 0;
    *p_company_id = MESH_COMPANY_ID_BT_SIG;
    *p_opcode = (UINT16)((b0 << 8) | payload[1]);
    return 2;
  }
  if (payload_len < 3)
    return 0;
  *p_opcode = b0 & 0x3F;
  *p_company_id = (UINT16)(payload[1] | (payload[2] << 8));
  return 3;
}

BOOLEAN access_layer_handle(UINT8 akf, UINT8 aid, UINT8 szmic, const UINT8 *payload,
                            UINT16 payload_len, const UINT8 *iv_index, UINT8 net_key_idx,
                            const UINT8 *seq_src_dst, UINT8 ttl, INT8 rssi, int sec_type) {
  const UINT8 mic_len = szmic ? 8 : 4;
  transport_layers_stats.received_access_layer_msg_cnt++;
  // At least one octet must remain once the MIC is taken off, and the upper limit keeps the copy
  // within the local buffer.
  if (payload_len <= mic_len || payload_len > UPPER_TRANSPORT_PDU_MAX) {
    transport_layers_stats.dropped_access_layer_msg_cnt++;
    return FALSE;
  }
  const UINT16 plain_len = (UINT16)(payload_len - mic_len);
  const UINT16 src = (UINT16)((seq_src_dst[3] << 8) | seq_src_dst[4]);
  const UINT16 dst = (UINT16)((seq_src_dst[5] << 8) | seq_src_dst[6]);
  UINT8 buf[UPPER_TRANSPORT_PDU_MAX];
  // Stays 0xFF for messages opened with a device key, where no application key slot applies.
  UINT8 local_app_key_idx = 0xFF;
  BOOLEAN dev_key_clnt = FALSE;
  BOOLEAN ok = FALSE;
  if (akf) {
    // The flag bits are masked off, so keys match by plain network key index whatever state a key
    // refresh is in.
    const UINT16 net_global =
        node_nv_net_key != NULL ? (UINT16)(node_nv_net_key[net_key_idx].global_idx & MESH_KEY_IDX_MASK)
                                : 0;
    for (UINT8 i = 0; i < tavra_bt_mesh_core_app_key_max_num && i < 64 && !ok; i++) {
      if (node_nv_app_key == NULL || !(node_nv_data.app_key_bitmask & ((UINT64)1 << i)))
        continue;
      const MeshNvAppKey *ak = &node_nv_app_key[i];
      // The aid has only six bits, so several keys may share it. It merely narrows the choice, and
      // the MIC check decides which key is right.
      if (ak->aid != aid || ak->global_net_key_idx != net_global)
        continue;
      if (access_layer_open(MESH_NONCE_APPLICATION, iv_index, seq_src_dst, szmic, ak->key, payload,
                            payload_len, plain_len, buf)) {
        ok = TRUE;
        local_app_key_idx = i;
      }
    }
    if (!ok)
      ACC_ERR("  no app key");
  } else {
    // The node's own device key comes first, then the sender's key from the callback. Only success
    // with the second sets dev_key_clnt, which tells the foundation layer whose key opened the
    // message.
    ok = access_layer_open(MESH_NONCE_DEVICE, iv_index, seq_src_dst, szmic, node_nv_data.dev_key,
                           payload, payload_len, plain_len, buf);
    if (!ok && tavra_bt_mesh_core_get_dev_key_callback != NULL) {
      UINT16 net_global;
      const UINT8 *key = tavra_bt_mesh_core_get_dev_key_callback(src, &net_global);
      if (key != NULL) {
        ok = access_layer_open(MESH_NONCE_DEVICE, iv_index, seq_src_dst, szmic, key, payload,
                               payload_len, plain_len, buf);
        dev_key_clnt = ok;
      }
    }
  }
  if (!ok) {
    transport_layers_stats.dropped_access_layer_msg_cnt++;
    return FALSE;
  }
  UINT16 company_id, opcode;
  const UINT8 op_len = access_layer_parse_payload(buf, plain_len, &company_id, &opcode);
  if (op_len == 0) {
    ACC_ERR("access_layer_handle: wrong payload");
    transport_layers_stats.dropped_access_layer_msg_cnt++;
    return FALSE;
  }
  ACC_DBG("access_layer_handle: src:%x dst:%x company:%x opcode:%x len:%d", src, dst, company_id,
          opcode, plain_len - op_len);
  // The parameters point into the local buffer, which is gone after the return, so a handler must
  // copy what it wants to keep.
  return foundation_handle(dst, src, local_app_key_idx, ttl, rssi, opcode, company_id,
                           dev_key_clnt, buf + op_len, (UINT16)(plain_len - op_len), sec_type,
                           net_key_idx);
}

/* ---- upper transport ---- */

static UINT32 upper_transport_delay_ms(UINT8 code) {
  // The remainders give inclusive ranges: % 33 yields 0 to 32, so 20 to 52 ms, and % 482 yields 0
  // to 481, so 20 to 501 ms. Other codes count steps of 50 ms.
  if (code == MESH_ADV_DELAY_RANDOM_20_52)
    return 20 + tavra_hal_rand_gen_num() % 33;
  if (code == MESH_ADV_DELAY_RANDOM_20_501)
    return 20 + tavra_hal_rand_gen_num() % 482;
  return (UINT32)code * 50;
}

BOOLEAN upper_transport_layer_send(const UINT8 *payload, UINT16 payload_len, UINT8 szmic,
                                   UINT8 local_app_key_idx, UINT8 net_key_idx, UINT16 src,
                                   UINT16 dst, UINT8 ttl, UINT8 credential_flag,
                                   tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                                   tavra_bt_mesh_event_t *p_event) {
  if (payload_len > UPPER_TRANSPORT_PDU_MAX) {
    UT_ERR("! Send Upper Transport Layer: Too big payload len:%d", payload_len);
    return FALSE;
  }
  if (node_nv_net_key == NULL || net_key_idx >= tavra_bt_mesh_core_net_key_max_num)
    return FALSE;
  const UINT16 gi = node_nv_net_key[net_key_idx].global_idx;
  // In phase 2 the slot given by the caller is swapped for that of the new key with the same
  // index. Access encryption doesn't involve the network key, so the payload stays valid.
  if (gi & MESH_KEY_IDX_KR_PHASE2) {
    if (!find_netkey_((UINT16)((gi & MESH_KEY_IDX_MASK) | MESH_KEY_IDX_NEW_KEY), &net_key_idx)) {
      UT_ERR("! Send Upper Transport Layer: No new KR net_key");
      return FALSE;
    }
  }
  // Bit 0x40 marks an application key and the low six bits hold its aid, so aid 0x26 gives 0x66.
  // Device keys give 0, which relies on their slot values being no lower than
  // ACCESS_KEY_REMOTE_DEV.
  const UINT8 hdr = local_app_key_idx < ACCESS_KEY_REMOTE_DEV
                        ? (UINT8)(0x40 | (node_nv_app_key[local_app_key_idx].aid & 0x3F))
                        : 0x00;
  const int sec_type = credential_flag ? MESH_SEC_TYPE_LPN : MESH_SEC_TYPE_NET;

  UINT8 delay = 0;
  const BOOLEAN real = MESH_EVENT_IS_REAL(p_event);
  // The marker is only compared, not dereferenced. It asks for the reply delay when there is no
  // event to carry the flag.
  if (p_event == MESH_REPLY_MARKER) {
    delay = MESH_ADV_DELAY_RANDOM_20_52;
  } else if (real && p_event->reply) {
    delay = MESH_ADV_DELAY_RANDOM_20_52;
    // A request sent to a group or virtual address may be answered by many nodes at once, so the
    // reply gets the wider random delay. The event's source is then changed from that address to
    // the element's own.
    if (MESH_ADDR_IS_GROUP_OR_VIRT(p_event->src)) {
      p_event->src = (UINT16)(node_nv_data.state.node_id + p_event->element_idx);
      delay = MESH_ADV_DELAY_RANDOM_20_501;
    }
  }
  /* An event without a completion may be released once this returns: the layers below don't
   * keep it. */
  tavra_bt_mesh_event_t *p_down = real && complete_callback != NULL ? p_event : NULL;

  // Segmentation is used for payloads too long for one PDU or when the event asks for it. This
  // path takes the delay in milliseconds, while the unsegmented one passes the delay code on.
  if (payload_len > UPPER_TRANSPORT_UNSEG_MAX || (real && p_event->send_segmented)) {
    return lower_transport_layer_send_seg_msg(upper_transport_delay_ms(delay), 0, hdr, payload,
                                              payload_len, szmic, net_key_idx, sec_type, src, dst,
                                              ttl, 0, complete_callback, p_down);
  }
  transport_layers_stats.sent_unseg_msg_cnt++;
  UINT8 repeat = 0;
  UINT16 interval = 0;
  // With bit 0x80 set, retrans_cnt 0x82 and retrans_time 1 give repeat 3, the first transmission
  // included, and interval 2.
  if (real && (p_event->retrans_cnt & 0x80)) {
    repeat = (UINT8)((p_event->retrans_cnt & 0x7F) + 1);
    interval = (UINT16)(p_event->retrans_time + 1);
  }
  mesh_set_adv_params(delay, repeat, interval, MESH_ADV_FLAG_QUEUEABLE, dst, 0);
  UT_DBG("Send Upper Transport Layer: dst:%x len:%d delay:%d", dst, payload_len, delay);
  return network_layer_send(&hdr, 1, payload, (UINT8)payload_len, net_key_idx, sec_type, 0, src,
                            dst, ttl, 0xFFFFFFFF, 0, complete_callback, p_down);
}

// Sends a control message without an event or completion: up to 11 octets in one PDU, 12 to 256
// segmented, and anything longer refused. The network key slot must be in use.
BOOLEAN upper_transport_layer_send_ctrl(UINT8 opcode, const UINT8 *params, UINT16 params_len,
                                        UINT8 net_key_idx, int sec_type, UINT16 src, UINT16 dst,
                                        UINT8 ttl) {
  if (node_nv_net_key == NULL || net_key_idx >= tavra_bt_mesh_core_net_key_max_num ||
      !(node_nv_data.state.net_key_bitmask & ((UINT64)1 << net_key_idx))) {
    UT_ERR("! No net_key_idx:%d", net_key_idx);
    return FALSE;
  }
  const UINT8 op = opcode & 0x7F;
  if (params_len <= 11)
    return network_layer_send(&op, 1, params, (UINT8)params_len, net_key_idx, sec_type, 1, src,
                              dst, ttl, 0xFFFFFFFF, 0, NULL, NULL);
  if (params_len <= 256)
    return lower_transport_layer_send_seg_msg(0, 1, op, params, params_len, 0, net_key_idx,
                                              sec_type, src, dst, ttl, 0, NULL, NULL);
  UT_ERR("! Too big payload len:%d", params_len);
  return FALSE;
}

/* Seconds of a heartbeat period log. */
static UINT32 heartbeat_period_s(UINT8 period_log) {
  // A log n from 1 to 16 means 2^(n-1) seconds: 1 gives 1, 5 gives 16 and 16 gives 32768. Higher
  // values are capped at 65535, and 0 means no period.
  if (period_log == 0)
    return 0;
  if (period_log >= 0x11)
    return 0xFFFF;
  return (UINT32)1 << (period_log - 1);
}

// Updates the heartbeat subscription's hop range and count, then passes the message to the
// foundation layer. Heartbeats from another source, or with no active subscription, are dropped.
void upper_transport_layer_handle_heartbeat(const UINT8 *payload, UINT16 payload_len, UINT16 src,
                                            UINT16 dst, UINT8 ttl, INT8 rssi, UINT8 net_key_idx) {
  mesh_heartbeat_subs_t *s = &node_nv_data.heartbeat_subs;
  if (s->dst == 0 || s->period_log == 0 || s->src != src) {
    UT_ERR("!Received heartbeat: Drop msg. Subs not configured to receive. dst:%x src:%x", dst,
           src);
    return;
  }
  const UINT64 now_s = tavra_bt_mesh_core_get_tick_count() / 1000;
  // A clock that reads earlier than the start counts as no time passed. The unsigned subtraction
  // would otherwise wrap to a huge value and end the subscription.
  const UINT64 passed = now_s >= s->start_time ? now_s - s->start_time : 0;
  const UINT32 period = heartbeat_period_s(s->period_log);
  if (passed >= period) {
    UT_ERR("!Received heartbeat: Drop msg. Period is passed. passed_time:%x period:%x",
           (UINT32)passed, period);
    // Clearing the period ends the subscription and saves that. Later heartbeats then stop at the
    // first check, while the collected hops and count remain.
    s->period_log = 0;
    mesh_save_node_nv_data();
    return;
  }
  if (payload_len < 3)
    return;
  const UINT8 init_ttl = payload[0];
  if (init_ttl & 0x80) {
    UT_ERR("! invalid init_ttl");
    return;
  }
  // The TTL drops by one per relay, so a message sent with 5 and received with 3 took 3 hops, and
  // one heard directly took 1.
  const UINT8 hops = (UINT8)(init_ttl - ttl + 1);
  BOOLEAN changed = FALSE;
  // A minimum of 0 means that no hop count has been recorded yet, so the first heartbeat sets it.
  if (s->min_hops == 0 || hops < s->min_hops) {
    s->min_hops = hops;
    changed = TRUE;
  }
  if (hops > s->max_hops) {
    s->max_hops = hops;
    changed = TRUE;
  }
  // The count stops at 0xFFFF instead of wrapping to 0. After that, only a new hop minimum or
  // maximum causes another save.
  if (s->count != 0xFFFF) {
    s->count++;
    changed = TRUE;
  }
  if (changed)
    mesh_save_node_nv_data();

  // The handler gets the two octets after the initial TTL, which was used up here. The three-octet
  // check above ensures that they are present.
  foundation_handle_core_msg(MESH_COMPANY_ID_BT_SIG, 0x0A, s->src, dst, ttl, rssi, net_key_idx,
                             payload + 1, 2);
}
