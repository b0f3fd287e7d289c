/* The node's Configuration Server, model half: publication, subscription lists and application
 * key bindings. Every handler checks the element address, finds the model, validates, changes
 * the model record, writes the configuration image and answers with its status. Subscription
 * Add, Delete and Overwrite on a non-foundation model change every non-foundation model of its
 * element, so those models always share one list. */
#include <string.h>

#include "mesh/core/foundation_cfg.h"
#include "mesh/core/foundation_crt_msg.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/network_layer.h"

#define CFG_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_FOUNDATION_CFG, d, __VA_ARGS__)

// Built octet by octet, so the parameters need no alignment and the host's byte order does not
// matter: 34 12 reads as 0x1234.
static UINT16 cfg_le16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

// Writes the low octet first and returns the position after the value, so the senders can chain
// fields and get the message length as p - msg.
static UINT8 *cfg_put16(UINT8 *p, UINT16 v) {
  *p++ = (UINT8)v;
  *p++ = (UINT8)(v >> 8);
  return p;
}

/* A parsed request: element address, the model identifier at the end of the parameters. */
typedef struct {
  UINT16 elem_addr;
  UINT16 company_id;
  UINT16 model_id;
  BOOLEAN vendor;
  // Set by a successful lookup. cfg_parse leaves it NULL, so a handler must test the status before
  // it touches the record.
  tFOUNDATION_NVM_MODEL *p_model;
  tFOUNDATION_NVM_ELEMENT *p_elem;
} cfg_req_t;

// The model identifier is read back from the end because the fields before it differ in length
// between messages. The caller must pass the exact len: it also decides vendor, and a short one
// would read ahead of params. For a vendor model the last four octets are company then model;
// otherwise the last two are the model and the company is filled in as the SIG one, so lookups can
// compare both in either case.
static void cfg_parse(cfg_req_t *r, const UINT8 *params, UINT16 len, BOOLEAN vendor) {
  memset(r, 0, sizeof(*r));
  r->elem_addr = cfg_le16(params);
  r->vendor = vendor;
  if (vendor) {
    r->company_id = cfg_le16(params + len - 4);
    r->model_id = cfg_le16(params + len - 2);
  } else {
    r->company_id = MESH_COMPANY_ID_BT_SIG;
    r->model_id = cfg_le16(params + len - 2);
  }
}

// Echoes the identifier in the form it arrived, four octets for a vendor model and two for a SIG
// model, so a status has the same shape as its request.
static UINT8 *cfg_put_model(UINT8 *p, const cfg_req_t *r) {
  if (r->vendor)
    p = cfg_put16(p, r->company_id);
  return cfg_put16(p, r->model_id);
}

/* 0x01 when the element address is 0 or not unicast. */
static UINT8 foundation_parse_elem_addr_(UINT16 elem_addr) {
  return elem_addr == 0 || (elem_addr & 0x8000) ? FND_STATUS_INVALID_ADDRESS : FND_STATUS_SUCCESS;
}

// Turns the address into an element index, walks the packed image to that element, then matches
// the identifiers in the constant configuration table. The two outputs are written only on
// success.
UINT8 foundation_find_model_(UINT16 elem_addr, UINT16 company_id, UINT16 model_id,
                             tFOUNDATION_NVM_MODEL **pp_model, tFOUNDATION_NVM_ELEMENT **pp_elem) {
  const tavra_bt_mesh_core_config_t *cfg = mesh_core_config;
  const UINT16 node = node_nv_data.state.node_id;
  // Signed, so an address below the node's own gives a negative index and is refused. With the
  // node at 0x0100 and two elements, 0x0101 gives 1, while 0x0102 gives 2 and fails the range
  // check.
  const int i = (int)elem_addr - (int)node;
  // Without a configuration or an image the count is 0, which makes the range check below refuse
  // any address before either pointer is used.
  const int elements = cfg != NULL && foundation_config != NULL ? cfg->elements_num : 0;
  if (node == 0 || i < 0 || i >= elements) {
    CFG_TRACE(1, "!foundation_find_model_: invalid address i:%d elements_num:%d\n", i, elements);
    return FND_STATUS_INVALID_ADDRESS;
  }
  UINT8 *p = foundation_config;
  // Element records vary in length, so the offset has to be summed: element 1 starts after element
  // 0's header and its models. The step uses the model counts of the configuration table, so the
  // image must have been laid out from the same table.
  for (int e = 0; e < i; e++)
    p += sizeof(tFOUNDATION_NVM_ELEMENT) +
         sizeof(tFOUNDATION_NVM_MODEL) * cfg->elements[e].models_num;
  tFOUNDATION_NVM_ELEMENT *el = (tFOUNDATION_NVM_ELEMENT *)p;
  tFOUNDATION_NVM_MODEL *models = foundation_element_models(el);
  const tavra_bt_mesh_core_config_element_t *cel = &cfg->elements[i];
  // Position m means the same model in the table and in the image. The loop stops at the smaller
  // count so that neither array is read past its end.
  for (UINT8 m = 0; m < cel->models_num && m < el->models_num; m++) {
    if (cel->models[m].company_id == company_id && cel->models[m].model_id == model_id) {
      *pp_model = &models[m];
      *pp_elem = el;
      return FND_STATUS_SUCCESS;
    }
  }
  CFG_TRACE(1, "!foundation_find_model_: invalid model i:%d models_num:%d\n", i, cel->models_num);
  return FND_STATUS_INVALID_MODEL;
}

// A model record carries its element index and its position, not its identifiers; those come from
// the configuration table. The field element_idx_or_company_id is used here as the element index.
static const tavra_bt_mesh_core_config_model_t *cfg_row(const tFOUNDATION_NVM_MODEL *p_model) {
  return &mesh_core_config->elements[p_model->element_idx_or_company_id].models[p_model->idx];
}

// SIG models 0x0000 to 0x0003 are the Configuration and Health servers and clients. They keep
// subscription lists of their own, and their publication changes do not go to
// foundation_pub_callback.
static BOOLEAN cfg_is_foundation_model(const tFOUNDATION_NVM_MODEL *p_model) {
  const tavra_bt_mesh_core_config_model_t *row = cfg_row(p_model);
  return row->company_id == MESH_COMPANY_ID_BT_SIG && row->model_id <= 0x0003;
}

/* Element check, then model lookup. */
static UINT8 cfg_lookup(cfg_req_t *r) {
  UINT8 status = foundation_parse_elem_addr_(r->elem_addr);
  if (status == FND_STATUS_SUCCESS)
    status =
        foundation_find_model_(r->elem_addr, r->company_id, r->model_id, &r->p_model, &r->p_elem);
  return status;
}

typedef void (*cfg_model_cb_t)(tFOUNDATION_NVM_MODEL *p_model, void *p_param);

/* The callback for the model when it is a foundation model, else for every non-foundation
 * model of its element. */
static void foundation_scan_non_models(tFOUNDATION_NVM_MODEL *p_model, cfg_model_cb_t cb,
                                       void *p_param) {
  // A foundation model is changed alone, so its siblings' lists stay as they are.
  if (cfg_is_foundation_model(p_model)) {
    cb(p_model, p_param);
    return;
  }
  const UINT8 e = (UINT8)p_model->element_idx_or_company_id;
  UINT8 *p = foundation_config;
  for (UINT8 i = 0; i < e; i++)
    p += sizeof(tFOUNDATION_NVM_ELEMENT) +
         sizeof(tFOUNDATION_NVM_MODEL) * mesh_core_config->elements[i].models_num;
  tFOUNDATION_NVM_ELEMENT *el = (tFOUNDATION_NVM_ELEMENT *)p;
  tFOUNDATION_NVM_MODEL *models = foundation_element_models(el);
  for (UINT8 m = 0; m < el->models_num; m++) {
    if (!cfg_is_foundation_model(&models[m]))
      cb(&models[m], p_param);
  }
}

// Returns the position of the address, or the number of entries when it is absent; p_not_found
// tells the two apart. The stored count is capped at the array size, so an oversized count cannot
// lead the search past the list.
static UINT8 foundation_find_subs_(const tFOUNDATION_NVM_MODEL *p_model, UINT16 addr,
                                   BOOLEAN *p_not_found) {
  const UINT8 n = p_model->subs_num < FOUNDATION_SUBS_MAX ? p_model->subs_num : FOUNDATION_SUBS_MAX;
  for (UINT8 i = 0; i < n; i++) {
    if (p_model->subs_list[i] == addr) {
      *p_not_found = FALSE;
      return i;
    }
  }
  *p_not_found = TRUE;
  return n;
}

// p_pos may be NULL when only the yes or no matters. It is written only on a match, so callers
// must not use it after FALSE.
static tavra_bool_t foundation_find_model_app_(const tFOUNDATION_NVM_MODEL *p_model,
                                               UINT16 app_key_idx, UINT8 *p_pos) {
  for (UINT8 i = 0; i < p_model->app_bind_num && i < FOUNDATION_BIND_MAX; i++) {
    if (p_model->app_bind[i] == app_key_idx) {
      if (p_pos != NULL)
        *p_pos = i;
      return TRUE;
    }
  }
  return FALSE;
}

// The range test comes first, so an index with bits above the mask is refused without a search.
// The bind handler relies on this, as it passes its 16-bit field unmasked. The three outputs of
// the search are not needed here.
static BOOLEAN cfg_appkey_on_node(UINT16 app_key_idx) {
  UINT8 a, n;
  UINT16 g;
  return app_key_idx <= MESH_KEY_IDX_MASK && foundation_find_appkey_(app_key_idx, &a, &n, &g);
}

// Does nothing when no callback is registered. The state lives on this stack frame, so a callback
// must copy whatever it wants to keep after it returns.
static void cfg_notify(tavra_bt_mesh_core_state_type_t type, const cfg_req_t *r,
                       UINT16 app_key_idx) {
  if (mesh_core_state_changed_cb == NULL)
    return;
  tavra_bt_mesh_core_state_t st;
  st.model_app.element_address = r->elem_addr;
  st.model_app.app_key_index = app_key_idx;
  st.model_app.model_id = r->model_id;
  st.model_app.vendor_id = r->company_id;
  mesh_core_state_changed_cb(type, &st);
}

/* ---- publication ---- */

static void foundation_send_config_publication_status_(UINT16 dst, UINT8 status, const cfg_req_t *r,
                                                       const tFOUNDATION_NVM_MODEL_PUBLICATION *pub,
                                                       UINT16 pub_addr) {
  // Sized for the longest form: opcode 2, status 1, element address 2, publication fields 7 and
  // vendor model identifier 4 make 16 octets. A field added to the message needs a larger buffer.
  UINT8 msg[16];
  UINT8 *p = mesh_core_op2be(msg, 0x8019);
  *p++ = status;
  p = cfg_put16(p, r->elem_addr);
  if (status == FND_STATUS_SUCCESS && pub != NULL) {
    p = cfg_put16(p, pub_addr);
    // The record keeps the key index and the credential flag apart, while the message joins them
    // in one field: index 0x005 with friendship credentials goes out as 0x1005.
    p = cfg_put16(p, (UINT16)((pub->app_key_idx & MESH_KEY_IDX_MASK) |
                              ((pub->flags & FOUNDATION_PUB_FLAG_FRIEND_CRED) ? 0x1000 : 0)));
    *p++ = pub->ttl;
    *p++ = pub->period;
    *p++ = pub->retransmit;
  } else {
    // The seven publication octets are sent as zeros on failure, so the model identifier stays at
    // the same offset for the receiver.
    memset(p, 0, 7);
    p += 7;
  }
  p = cfg_put_model(p, r);
  foundation_send_status_(dst, msg, (UINT16)(p - msg));
}

void handle_config_publication_get_(const UINT8 *params, UINT16 len, UINT16 src) {
  cfg_req_t r;
  // Element address 2 plus a vendor identifier 4 makes 6 octets; a SIG request has 4.
  cfg_parse(&r, params, len, len == 6);
  const UINT8 status = cfg_lookup(&r);
  if (status != FND_STATUS_SUCCESS) {
    foundation_send_config_publication_status_(src, status, &r, NULL, 0);
    return;
  }
  // Unbinding a key leaves the publication record in place, which is why the binding is tested
  // here. Only the address is masked: key index, TTL, period and retransmit are still reported as
  // stored.
  const tFOUNDATION_NVM_MODEL_PUBLICATION *pub = &r.p_model->publish;
  /* The address reads 0 while the publication's key is not on the node or not bound. */
  const UINT16 addr = cfg_appkey_on_node(pub->app_key_idx) &&
                              foundation_find_model_app_(r.p_model, pub->app_key_idx, NULL)
                          ? pub->address
                          : 0;
  foundation_send_config_publication_status_(src, FND_STATUS_SUCCESS, &r, pub, addr);
}

// The low six bits count steps and the top two choose the step in units of 100 ms. For example
// 0x45 is 5 steps of 10 units, giving 50, or 5 seconds.
static UINT16 cfg_period_100ms(UINT8 period) {
  static const UINT32 kRes[] = {1, 10, 100, 6000};
  return (UINT16)((period & 0x3F) * kRes[period >> 6]);
}

// The checks run in order and the first failure is the one reported: element address, publish
// address, model, application key. The record is changed only after all of them pass.
void handle_config_publication_set_(BOOLEAN virt, const UINT8 *params, UINT16 len, UINT16 src) {
  cfg_req_t r;
  // A vendor request is 2 + 2 + 5 + 4 = 13 octets, or 27 with a 16-octet label UUID in place of
  // the 2-octet address.
  cfg_parse(&r, params, len, len == (virt ? 27 : 13));
  const UINT8 addr_len = virt ? 16 : 2;
  const UINT8 *f = params + 2 + addr_len; /* AppKey Index, TTL, period, retransmit */
  // Comes before the label UUID is handled, so a request with a bad element address does not add a
  // label to the node.
  UINT8 status = foundation_parse_elem_addr_(r.elem_addr);
  UINT16 pub_addr = 0;
  if (status == FND_STATUS_SUCCESS) {
    if (!virt) {
      pub_addr = cfg_le16(params + 2);
      // A virtual address is only a hash of its label UUID, and the plain message does not carry
      // the label, so it is refused here; the virtual form of the message supplies it.
      if (MESH_ADDR_IS_VIRTUAL(pub_addr))
        status = FND_STATUS_INVALID_ADDRESS;
    } else {
      pub_addr = foundation_add_virt_addr_uuid(params + 2);
      if (pub_addr == 0)
        status = FND_STATUS_STORAGE_FAILURE;
    }
  }
  if (status == FND_STATUS_SUCCESS)
    status = foundation_find_model_(r.elem_addr, r.company_id, r.model_id, &r.p_model, &r.p_elem);
  const UINT16 key_field = cfg_le16(f);
  if (status == FND_STATUS_SUCCESS && !cfg_appkey_on_node(key_field & MESH_KEY_IDX_MASK))
    status = FND_STATUS_INVALID_APPKEY;
  if (status != FND_STATUS_SUCCESS) {
    foundation_send_config_publication_status_(src, status, &r, NULL, 0);
    return;
  }
  // Built aside and copied in whole. With publish address 0 the record stays all zero, which
  // switches publication off and drops the TTL, period and retransmit of the request.
  tFOUNDATION_NVM_MODEL_PUBLICATION pub;
  memset(&pub, 0, sizeof(pub));
  if (pub_addr != 0) {
    pub.address = pub_addr;
    pub.app_key_idx = (UINT16)(key_field & MESH_KEY_IDX_MASK);
    pub.flags = (key_field & 0x1000) ? FOUNDATION_PUB_FLAG_FRIEND_CRED : 0;
    pub.ttl = f[2];
    pub.period = f[3];
    pub.retransmit = f[4];
  }
  // The callback learns the new period, 0 when publication is switched off. A nonzero return sets
  // FOUNDATION_PUB_FLAG_APP_PERIOD in the record, so the call has to come before the record is
  // stored and written.
  if (foundation_pub_callback != NULL && !cfg_is_foundation_model(r.p_model)) {
    CFG_TRACE(4, "calling pub_callback. company_id:%x model_id:%x", r.company_id, r.model_id);
    if (foundation_pub_callback((UINT8)r.p_model->element_idx_or_company_id, r.company_id,
                                r.model_id, pub_addr != 0 ? cfg_period_100ms(pub.period) : 0))
      pub.flags |= FOUNDATION_PUB_FLAG_APP_PERIOD;
  }
  // The record must be in place before the calls below: the image write saves it, and
  // foundation_pub_init is not told which model changed.
  r.p_model->publish = pub;
  foundation_write_config_();
  foundation_pub_init(TRUE);
  health_on_publication_change((UINT8)r.p_model->element_idx_or_company_id, r.company_id,
                               r.model_id);
  foundation_send_config_publication_status_(src, FND_STATUS_SUCCESS, &r, &r.p_model->publish,
                                             r.p_model->publish.address);
}

/* ---- subscriptions ---- */

static void foundation_send_config_subs_status_(UINT16 dst, UINT8 status, const cfg_req_t *r,
                                                UINT16 addr) {
  UINT8 msg[12];
  UINT8 *p = mesh_core_op2be(msg, 0x801F);
  *p++ = status;
  p = cfg_put16(p, r->elem_addr);
  p = cfg_put16(p, addr);
  p = cfg_put_model(p, r);
  foundation_send_status_(dst, msg, (UINT16)(p - msg));
}

// Tests the list of each model it is given, because the handler has only checked the addressed one
// and lists can differ. A model that already has the address, or whose list is full, is left
// unchanged.
static void foundation_subs_add_cb(tFOUNDATION_NVM_MODEL *p_model, void *p_param) {
  const UINT16 addr = *(const UINT16 *)p_param;
  BOOLEAN not_found;
  foundation_find_subs_(p_model, addr, &not_found);
  if (not_found && p_model->subs_num < FOUNDATION_SUBS_MAX)
    p_model->subs_list[p_model->subs_num++] = addr;
}

/* The address goes from each model where that model has it: the lists of an element's models
 * differ after a Delete All on one of them. */
static void foundation_subs_del_cb(tFOUNDATION_NVM_MODEL *p_model, void *p_param) {
  BOOLEAN not_found;
  const UINT8 pos = foundation_find_subs_(p_model, *(const UINT16 *)p_param, &not_found);
  if (not_found)
    return;
  // Closes the gap and keeps the order. Removing position 1 of three entries moves one entry down,
  // sets the count to 2 and clears slot 2.
  memmove(&p_model->subs_list[pos], &p_model->subs_list[pos + 1],
          (p_model->subs_num - pos - 1) * sizeof(UINT16));
  p_model->subs_num--;
  p_model->subs_list[p_model->subs_num] = 0;
}

// Leaves each visited model with the same single entry, which also brings lists that had drifted
// apart back into step.
static void foundation_subs_overwr_cb(tFOUNDATION_NVM_MODEL *p_model, void *p_param) {
  memset(p_model->subs_list, 0, sizeof(p_model->subs_list));
  p_model->subs_list[0] = *(const UINT16 *)p_param;
  p_model->subs_num = 1;
}

void handle_config_subs_add_del_ovr_(UINT16 opcode, UINT16 src, const UINT8 *params, UINT16 len) {
  // Opcodes 0x8020, 0x8021 and 0x8022 carry a 16-octet label UUID instead of a 2-octet address. An
  // opcode that is neither add nor delete is treated as overwrite, so the caller must pass only
  // subscription opcodes of these three kinds.
  const BOOLEAN virt = opcode == 0x8020 || opcode == 0x8021 || opcode == 0x8022;
  const BOOLEAN del = opcode == 0x801C || opcode == 0x8021;
  const BOOLEAN add = opcode == 0x801B || opcode == 0x8020;
  cfg_req_t r;
  cfg_parse(&r, params, len, len == (virt ? 22 : 8));
  UINT8 status = foundation_parse_elem_addr_(r.elem_addr);
  UINT16 addr = 0;
  if (status != FND_STATUS_SUCCESS) {
    // A label UUID has no short address until it has been looked up, so the virtual forms report 0
    // here.
    foundation_send_config_subs_status_(src, status, &r, virt ? 0 : cfg_le16(params + 2));
    return;
  }
  // Kept apart from status so that an unknown model is reported in preference to a bad address.
  UINT8 addr_status = FND_STATUS_SUCCESS;
  if (!virt) {
    addr = cfg_le16(params + 2);
    if (addr == 0 || MESH_ADDR_IS_VIRTUAL(addr))
      addr_status = FND_STATUS_INVALID_ADDRESS;
  } else if (del) {
    // Delete only searches for the label. Adding it would use storage for an address that no model
    // could be subscribed to yet.
    const UINT8 i = foundation_find_virt_addr_uuid(params + 2);
    if (i == 0xFF)
      addr_status = FND_STATUS_INVALID_ADDRESS;
    else
      addr = foundation_virt_addr.addr[i].short_val;
  } else {
    addr = foundation_add_virt_addr_uuid(params + 2);
    if (addr == 0)
      addr_status = FND_STATUS_STORAGE_FAILURE;
  }
  status = foundation_find_model_(r.elem_addr, r.company_id, r.model_id, &r.p_model, &r.p_elem);
  if (status == FND_STATUS_SUCCESS)
    status = addr_status;
  if (status != FND_STATUS_SUCCESS) {
    // A failed virtual add or overwrite reports address 0 even when the label was resolved and the
    // model was at fault. Other requests report the address as far as it is known, which is 0 for
    // a delete with an unknown label.
    foundation_send_config_subs_status_(src, status, &r, virt && !del ? 0 : addr);
    return;
  }
  BOOLEAN not_found;
  // The addressed model alone decides the outcome. If it already has the address, an add answers
  // success without visiting its siblings or writing the image.
  foundation_find_subs_(r.p_model, addr, &not_found);
  if (add) {
    if (!not_found) {
      foundation_send_config_subs_status_(src, FND_STATUS_SUCCESS, &r, addr);
      return;
    }
    // The refusal comes before the scan, so a full list on the addressed model leaves its siblings
    // unchanged too.
    if (r.p_model->subs_num >= FOUNDATION_SUBS_MAX) {
      foundation_send_config_subs_status_(src, FND_STATUS_INSUFFICIENT_RESOURCES, &r,
                                          virt ? 0 : addr);
      return;
    }
    foundation_scan_non_models(r.p_model, foundation_subs_add_cb, &addr);
  } else if (del) {
    // Deleting an address that is not in the list counts as success, so a client can repeat a
    // request whose answer was lost.
    if (not_found) {
      CFG_TRACE(1, "!handle_config_subs_del_: no subs\n");
      foundation_send_config_subs_status_(src, FND_STATUS_SUCCESS, &r, addr);
      return;
    }
    foundation_scan_non_models(r.p_model, foundation_subs_del_cb, &addr);
  } else {
    foundation_scan_non_models(r.p_model, foundation_subs_overwr_cb, &addr);
  }
  foundation_write_config_();
  foundation_send_config_subs_status_(src, FND_STATUS_SUCCESS, &r, addr);
}

// Clears the addressed model only, not its siblings, so after this the lists of one element can
// differ. The add and delete callbacks allow for that by searching each list.
void handle_config_subs_del_all_(UINT16 src, const UINT8 *params, UINT16 len) {
  cfg_req_t r;
  cfg_parse(&r, params, len, len == 6);
  const UINT8 status = cfg_lookup(&r);
  if (status == FND_STATUS_SUCCESS) {
    r.p_model->subs_num = 0;
    memset(r.p_model->subs_list, 0, sizeof(r.p_model->subs_list));
    foundation_write_config_();
  }
  foundation_send_config_subs_status_(src, status, &r, 0);
}

void handle_config_subs_get_(const UINT8 *params, UINT16 len, UINT16 src) {
  cfg_req_t r;
  cfg_parse(&r, params, len, len == 6);
  const UINT8 status = cfg_lookup(&r);
  // Opcode and status take 3 octets, element address and vendor identifier 6, and each
  // subscription 2.
  UINT8 msg[3 + 6 + 2 * FOUNDATION_SUBS_MAX];
  UINT8 *p = mesh_core_op2be(msg, r.vendor ? 0x802C : 0x802A);
  *p++ = status;
  p = cfg_put16(p, r.elem_addr);
  p = cfg_put_model(p, &r);
  if (status == FND_STATUS_SUCCESS) {
    // The list has no count field: the receiver derives it from the message length, so an empty
    // list simply ends after the model identifier.
    for (UINT8 i = 0; i < r.p_model->subs_num && i < FOUNDATION_SUBS_MAX; i++)
      p = cfg_put16(p, r.p_model->subs_list[i]);
  }
  foundation_send_status_(src, msg, (UINT16)(p - msg));
}

/* ---- bindings ---- */

static void foundation_send_provis_model_app_status_(UINT16 dst, UINT8 status, const cfg_req_t *r,
                                                     const UINT8 *app_key_field) {
  // The key field is echoed as the two octets received, so a refused index goes back exactly as it
  // was sent.
  UINT8 msg[12];
  UINT8 *p = mesh_core_op2be(msg, 0x803E);
  *p++ = status;
  p = cfg_put16(p, r->elem_addr);
  *p++ = app_key_field[0];
  *p++ = app_key_field[1];
  p = cfg_put_model(p, r);
  foundation_send_status_(dst, msg, (UINT16)(p - msg));
}

void handle_provis_model_app_bind_(UINT16 src, const UINT8 *params, UINT16 len) {
  cfg_req_t r;
  cfg_parse(&r, params, len, len == 8);
  const UINT16 app_key_idx = cfg_le16(params + 2);
  UINT8 status = cfg_lookup(&r);
  if (status == FND_STATUS_SUCCESS && !cfg_appkey_on_node(app_key_idx))
    status = FND_STATUS_INVALID_APPKEY;
  // The Configuration Server is SIG model 0 and works under the device key, so it takes no
  // application key. The key test runs first, so an unknown key sent to this model is reported as
  // an invalid key.
  if (status == FND_STATUS_SUCCESS && r.company_id == MESH_COMPANY_ID_BT_SIG && r.model_id == 0)
    status = FND_STATUS_CANNOT_BIND;
  // A key that is already bound answers success with no image write and no notification, so
  // repeating a bind is harmless and duplicates do not enter the list.
  if (status == FND_STATUS_SUCCESS && !foundation_find_model_app_(r.p_model, app_key_idx, NULL)) {
    if (r.p_model->app_bind_num >= FOUNDATION_BIND_MAX) {
      status = FND_STATUS_INSUFFICIENT_RESOURCES;
    } else {
      r.p_model->app_bind[r.p_model->app_bind_num++] = app_key_idx;
      foundation_write_config_();
      cfg_notify(TAVRA_BT_MESH_CORE_STATE_MODEL_APP_BIND, &r, app_key_idx);
    }
  }
  foundation_send_provis_model_app_status_(src, status, &r, params + 2);
}

void handle_provis_model_app_unbind_(UINT16 src, const UINT8 *params, UINT16 len) {
  cfg_req_t r;
  cfg_parse(&r, params, len, len == 8);
  const UINT16 app_key_idx = cfg_le16(params + 2);
  UINT8 status = cfg_lookup(&r);
  UINT8 pos = 0;
  // Looks for the key among the model's bindings, not on the node, so a key the node holds but
  // this model does not use is also answered as an invalid key.
  if (status == FND_STATUS_SUCCESS && !foundation_find_model_app_(r.p_model, app_key_idx, &pos))
    status = FND_STATUS_INVALID_APPKEY;
  if (status == FND_STATUS_SUCCESS) {
    // Moves the later bindings down one place so the list stays dense; searches stop at
    // app_bind_num and would miss an entry beyond it.
    memmove(&r.p_model->app_bind[pos], &r.p_model->app_bind[pos + 1],
            (r.p_model->app_bind_num - pos - 1) * sizeof(UINT16));
    r.p_model->app_bind_num--;
    r.p_model->app_bind[r.p_model->app_bind_num] = 0;
    foundation_write_config_();
    cfg_notify(TAVRA_BT_MESH_CORE_STATE_MODEL_APP_UNBIND, &r, app_key_idx);
  }
  foundation_send_provis_model_app_status_(src, status, &r, params + 2);
}

/* What a deleted application key leaves behind: counts of the bindings and publications the
 * scan removed. */
typedef struct {
  UINT16 app_key_idx;
  UINT8 unbound;
  UINT8 unpublished;
} cfg_appkey_deleted_t;

// Runs for a model during foundation_scan_models and adds what it removed to the shared context.
// It does not write the image itself, so one write by the caller covers the whole scan.
static int cfg_appkey_deleted_cb(tFOUNDATION_NVM_ELEMENT *, tFOUNDATION_NVM_MODEL *p_model,
                                 void *ctx) {
  cfg_appkey_deleted_t *d = (cfg_appkey_deleted_t *)ctx;
  UINT8 pos;
  // Searches again after each removal, so a key listed twice would lose both entries.
  while (foundation_find_model_app_(p_model, d->app_key_idx, &pos)) {
    memmove(&p_model->app_bind[pos], &p_model->app_bind[pos + 1],
            (p_model->app_bind_num - pos - 1) * sizeof(UINT16));
    p_model->app_bind_num--;
    p_model->app_bind[p_model->app_bind_num] = 0;
    d->unbound++;
  }
  // A cleared record has key index 0, so without the address test the deletion of key 0 would
  // count every unused publication as removed.
  if (p_model->publish.address != 0 &&
      (p_model->publish.app_key_idx & MESH_KEY_IDX_MASK) == d->app_key_idx) {
    memset(&p_model->publish, 0, sizeof(p_model->publish));
    const tavra_bt_mesh_core_config_model_t *row = cfg_row(p_model);
    const UINT8 e = (UINT8)p_model->element_idx_or_company_id;
    // Period 0 tells the application that the model no longer publishes, the same signal as a
    // publication set to address 0.
    if (foundation_pub_callback != NULL && !cfg_is_foundation_model(p_model))
      foundation_pub_callback(e, row->company_id, row->model_id, 0);
    health_on_publication_change(e, row->company_id, row->model_id);
    d->unpublished++;
  }
  return 0;
}

void foundation_appkey_deleted(UINT16 app_key_idx) {
  cfg_appkey_deleted_t d = {(UINT16)(app_key_idx & MESH_KEY_IDX_MASK), 0, 0};
  foundation_scan_models(cfg_appkey_deleted_cb, &d);
  // If no model used the key, the image is unchanged and needs no write.
  if (d.unbound == 0 && d.unpublished == 0)
    return;
  CFG_TRACE(3, "AppKey %x deleted: %d bindings, %d publications removed\n", d.app_key_idx,
            d.unbound, d.unpublished);
  foundation_write_config_();
  // Publication is set up again only when one was removed, since lost bindings alone leave the
  // publication records as they were.
  if (d.unpublished != 0)
    foundation_pub_init(TRUE);
}

/* The list packs the indexes two per 3 octets, as remote clients read them. */
void handle_provis_model_app_get_(UINT16 src, const UINT8 *params, UINT16 len) {
  cfg_req_t r;
  cfg_parse(&r, params, len, len == 6);
  const UINT8 status = cfg_lookup(&r);
  // The packed list needs one and a half octets per index, rounded up: three indexes take (3 * 3 +
  // 1) / 2 = 5 octets.
  UINT8 msg[3 + 6 + (FOUNDATION_BIND_MAX * 3 + 1) / 2];
  UINT8 *p = mesh_core_op2be(msg, r.vendor ? 0x804E : 0x804C);
  *p++ = status;
  p = cfg_put16(p, r.elem_addr);
  p = cfg_put_model(p, &r);
  if (status == FND_STATUS_SUCCESS) {
    const UINT8 n = r.p_model->app_bind_num < FOUNDATION_BIND_MAX ? r.p_model->app_bind_num
                                                                  : FOUNDATION_BIND_MAX;
    UINT16 idxs[FOUNDATION_BIND_MAX];
    for (UINT8 i = 0; i < n; i++)
      idxs[i] = r.p_model->app_bind[i];
    p += foundation_pack_key_idxs(p, idxs, n);
  }
  foundation_send_status_(src, msg, (UINT16)(p - msg));
}
