/* The foundation data (foundation.h): the run-time configuration of every model kept as one
 * packed image (so that it is stored and loaded as one record), the virtual-address labels,
 * the delivery of received access messages to the models, and periodic publication. */
#include "mesh/core/foundation.h"

#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/network_layer.h"

// Builds the model image for a configuration in foundation_init, filled from storage or with
// defaults, and then starts the publication timing. Much of the later work is a walk by
// foundation_scan_models, whose callback steers it through its return value. A received message
// enters at foundation_handle, which passes configuration server opcodes on directly and otherwise
// picks one handler and offers it the models that pass the address, key and subscription checks.
// Periodic publication runs on a separate table of due times whose entries point into the image,
// so foundation_pub_init has to rebuild the table when the image is replaced.
#define FND_ERR(...) MESH_CORE_TRACE(MESH_CORE_FID_FOUNDATION, 2, __VA_ARGS__)
#define FND_DBG(...) MESH_CORE_TRACE(MESH_CORE_FID_FOUNDATION, 4, __VA_ARGS__)

// These structures go to storage byte for byte, so a changed size would shift the records that
// follow and make images already stored unusable. An element with three models takes 4 + 3 * 47 =
// 145 bytes.
static_assert(sizeof(tFOUNDATION_NVM_MODEL) == 47, "model record is 47 bytes");
static_assert(sizeof(tFOUNDATION_NVM_ELEMENT) == 4, "element header is 4 bytes");
static_assert(sizeof(tFOUNDATION_NVM_VIRT_ADDR_CB) == 145, "virtual address record is 145 bytes");

UINT8 *foundation_config;
UINT32 foundation_config_len;
static UINT32 foundation_config_cap; /* bytes allocated */
tFOUNDATION_NVM_VIRT_ADDR_CB foundation_virt_addr;
tFOUNDATION_CONFIG foundation_static_config;
tavra_bt_mesh_core_get_msg_handler_callback_t foundation_get_msg_handler_callback;
tavra_bt_mesh_core_publication_callback_t foundation_pub_callback;
int foundation_rcv_sec_type;
// The tick at which the publication timer is to fire, 0 while it is not armed.
// foundation_get_earliest_timer_end relies on that zero.
UINT64 foundation_pub_timer_end;

/* The configuration the image was built for. */
static const tavra_bt_mesh_core_config_t *fnd_cfg;

/* Periodic publication: one entry per taking-part model. */
typedef struct {
  UINT64 next_time;
  // Points into foundation_config, so an entry must not be used after the image it was built from
  // is freed.
  tFOUNDATION_NVM_MODEL *p_model;
} foundation_pub_cb_t;
typedef struct {
  foundation_pub_cb_t *cb;
  UINT16 cnt;
  tavra_timer_t timer;
  UINT8 delayed_pub_cb; /* 0 idle; 1, 2 the two steps of the start-up notification */
} foundation_pub_ctx_t;
static foundation_pub_ctx_t foundation_pub_ctx;
// Keeps fnd_pub_stop from touching the timer before tavra_init_timer has run, and keeps a repeated
// foundation_init from setting it up twice.
static BOOLEAN foundation_pub_timer_ready;

#define FND_MAX_PAIRS 64
#define FND_MAX_SAME_MODEL 10
#define FND_SUBS_UNION_MAX 32
#define FND_FLT_ADDRS_PER_MSG 5

static const tavra_bt_mesh_core_config_model_t *fnd_row(UINT8 element_idx, UINT8 model_idx) {
  return &fnd_cfg->elements[element_idx].models[model_idx];
}

// Models 0x0000 to 0x0003 are left out of periodic publication and of the period callback to the
// application.
static BOOLEAN fnd_is_foundation_row(const tavra_bt_mesh_core_config_model_t *row) {
  return row->company_id == MESH_COMPANY_ID_BT_SIG && row->model_id <= 0x0003;
}

// Relies on the packed layout: the first model record starts directly after the 4-byte element
// header.
tFOUNDATION_NVM_MODEL *foundation_element_models(tFOUNDATION_NVM_ELEMENT *p_element) {
  return (tFOUNDATION_NVM_MODEL *)((UINT8 *)p_element + sizeof(tFOUNDATION_NVM_ELEMENT));
}

// The functions that walk the image step by the same formula, so a layout change has to be made
// here and there together. Two elements with 3 and 1 models need 145 + 51 = 196 bytes.
int tavra_bt_mesh_get_node_config_size(const tavra_bt_mesh_core_config_t *config) {
  if (config == NULL || config->elements == NULL)
    return 0;
  int size = 0;
  for (UINT8 e = 0; e < config->elements_num; e++)
    size += (int)sizeof(tFOUNDATION_NVM_ELEMENT) +
            (int)sizeof(tFOUNDATION_NVM_MODEL) * config->elements[e].models_num;
  return size;
}

// The callback's result steers the walk: 0 goes on to the next model, 1 ends the whole scan, 2
// skips the rest of this element and goes on with the next one. FALSE comes back both for a
// stopped scan and for an absent image, so a caller that has to tell them apart must test for the
// image itself.
tavra_bool_t foundation_scan_models(foundation_scan_cb_t cb, void *p_context) {
  if (foundation_config == NULL || fnd_cfg == NULL || foundation_config_len == 0)
    return FALSE;
  UINT8 *p = foundation_config;
  for (UINT8 e = 0; e < fnd_cfg->elements_num; e++) {
    tFOUNDATION_NVM_ELEMENT *el = (tFOUNDATION_NVM_ELEMENT *)p;
    tFOUNDATION_NVM_MODEL *models = foundation_element_models(el);
    for (UINT8 m = 0; m < el->models_num; m++) {
      const int r = cb(el, &models[m], p_context);
      if (r == 1)
        return FALSE;
      if (r == 2)
        break;
    }
    // The step uses the count in the image's own header, which is why foundation_read_config_
    // refuses an image whose counts differ from the configuration.
    p += sizeof(tFOUNDATION_NVM_ELEMENT) + sizeof(tFOUNDATION_NVM_MODEL) * el->models_num;
  }
  return TRUE;
}

/* ---- look-ups ---- */

static int fnd_find_subs_cb(tFOUNDATION_NVM_ELEMENT *, tFOUNDATION_NVM_MODEL *p_model, void *ctx) {
  const UINT16 dst = *(const UINT16 *)ctx;
  for (UINT8 i = 0; i < p_model->subs_num && i < FOUNDATION_SUBS_MAX; i++) {
    if (p_model->subs_list[i] == dst)
      return 1;
  }
  return 0;
}

// The callback stops the scan at a match, so a stopped scan means the address was found. The image
// is tested first because the scan also gives FALSE without one, and the negation would turn that
// into a match.
tavra_bool_t foundation_find_subs(UINT16 dst_id) {
  if (foundation_config == NULL || fnd_cfg == NULL)
    return FALSE;
  return !foundation_scan_models(fnd_find_subs_cb, &dst_id);
}

typedef struct {
  UINT16 list[FND_SUBS_UNION_MAX];
  UINT8 cnt;
} fnd_subs_union_t;

static int foundation_get_subs_num_cb_(tFOUNDATION_NVM_ELEMENT *, tFOUNDATION_NVM_MODEL *p_model,
                                       void *ctx) {
  fnd_subs_union_t *u = (fnd_subs_union_t *)ctx;
  for (UINT8 i = 0; i < p_model->subs_num && i < FOUNDATION_SUBS_MAX; i++) {
    const UINT16 a = p_model->subs_list[i];
    BOOLEAN seen = FALSE;
    for (UINT8 j = 0; j < u->cnt && !seen; j++)
      seen = u->list[j] == a;
    if (seen)
      continue;
    u->list[u->cnt++] = a;
    // Ends the scan once the array is full, so the next address cannot be written past its end.
    // Further distinct addresses are then not counted.
    if (u->cnt >= FND_SUBS_UNION_MAX)
      return 1;
  }
  return 0;
}

UINT8 foundation_get_subs_num(UINT16 *p_list, UINT8 size) {
  // NULL with size 0 asks for the count alone, and a list with a size asks for a copy. A list
  // without a size, or a size without a list, gives 0.
  if ((p_list == NULL) != (size == 0))
    return 0;
  fnd_subs_union_t u;
  u.cnt = 0;
  foundation_scan_models(foundation_get_subs_num_cb_, &u);
  if (p_list == NULL)
    return u.cnt;
  const UINT8 n = u.cnt < size ? u.cnt : size;
  memcpy(p_list, u.list, n * sizeof(UINT16));
  return n;
}

// Holds two searches. Index 0xFFFF asks for the first free slot and sets p_local_app_idx alone,
// while another index looks for the used slot with that key and sets all three outputs. When the
// result is FALSE no output has been written. The limit of 64 is the width of the bitmask.
tavra_bool_t foundation_find_appkey_(UINT16 appkey_global_idx, UINT8 *p_local_app_idx,
                                     UINT8 *p_local_net_idx, UINT16 *p_net_global_idx) {
  if (node_nv_app_key == NULL)
    return FALSE;
  for (UINT8 i = 0; i < tavra_bt_mesh_core_app_key_max_num && i < 64; i++) {
    const BOOLEAN used = (node_nv_data.app_key_bitmask & ((UINT64)1 << i)) != 0;
    if (appkey_global_idx == 0xFFFF) {
      if (!used) {
        *p_local_app_idx = i;
        return TRUE;
      }
      continue;
    }
    if (!used || (node_nv_app_key[i].global_idx & 0x2FFF) != appkey_global_idx)
      continue;
    UINT8 net;
    // A key counts as found only together with its network key. Otherwise the search goes on and
    // the outputs stay unwritten.
    if (!find_netkey_(node_nv_app_key[i].global_net_key_idx, &net))
      continue;
    *p_local_app_idx = i;
    *p_local_net_idx = net;
    *p_net_global_idx = node_nv_app_key[i].global_net_key_idx;
    return TRUE;
  }
  return FALSE;
}

// Gives the foundation model an opcode belongs to, or 0xFFFF when it belongs to none, and
// foundation_handle chooses its path by the result. Both ends of a range are included: 0x8009 lies
// in 0x8008 to 0x800A and gives 0, while 0x800B has an entry of its own and gives 1.
UINT16 foundation_opcode_to_model_(UINT16 op) {
  struct Range {
    UINT16 lo, hi, model;
  };
  static const Range kRanges[] = {
      {0x00, 0x01, 0}, {0x03, 0x03, 0}, {0x8000, 0x8001, 0}, {0x8008, 0x800A, 0},
      {0x800C, 0x800D, 0}, {0x800F, 0x8010, 0}, {0x8012, 0x8013, 0}, {0x8015, 0x8016, 0},
      {0x8018, 0x8018, 0}, {0x801A, 0x801E, 0}, {0x8020, 0x8024, 0}, {0x8026, 0x8027, 0},
      {0x8029, 0x8029, 0}, {0x802B, 0x802B, 0}, {0x802D, 0x802D, 0}, {0x8038, 0x803B, 0},
      {0x803D, 0x803D, 0}, {0x803F, 0x8042, 0}, {0x8045, 0x8047, 0}, {0x8049, 0x8049, 0},
      {0x804B, 0x804B, 0}, {0x804D, 0x804D, 0},
      {0x02, 0x02, 1}, {0x06, 0x06, 1}, {0x8002, 0x8003, 1}, {0x800B, 0x800B, 1},
      {0x800E, 0x800E, 1}, {0x8011, 0x8011, 1}, {0x8014, 0x8014, 1}, {0x8017, 0x8017, 1},
      {0x8019, 0x8019, 1}, {0x801F, 0x801F, 1}, {0x8025, 0x8025, 1}, {0x8028, 0x8028, 1},
      {0x802A, 0x802A, 1}, {0x802C, 0x802C, 1}, {0x802E, 0x802E, 1}, {0x803C, 0x803C, 1},
      {0x803E, 0x803E, 1}, {0x8044, 0x8044, 1}, {0x8048, 0x8048, 1}, {0x804A, 0x804A, 1},
      {0x804C, 0x804C, 1}, {0x804E, 0x804E, 1},
      {0x8004, 0x8006, 2}, {0x802F, 0x8036, 2},
      {0x04, 0x05, 3}, {0x8007, 0x8007, 3}, {0x8037, 0x8037, 3},
      {0x804F, 0x804F, 4}, {0x8051, 0x8053, 4}, {0x8056, 0x8056, 4}, {0x8058, 0x805A, 4},
      {0x805D, 0x805D, 4},
      {0x8050, 0x8050, 5}, {0x8054, 0x8055, 5}, {0x8057, 0x8057, 5}, {0x805C, 0x805C, 5},
      {0x805E, 0x805F, 5},
  };
  for (const Range &r : kRanges) {
    if (op >= r.lo && op <= r.hi)
      return r.model;
  }
  return 0xFFFF;
}

/* ---- virtual addresses ---- */

static BOOLEAN fnd_write_virt_addr(void) {
  tavra_result_t res;
  return mesh_write_node_info(tavra_bt_mesh_core_nvm_idx_virt_addr,
                              (const UINT8 *)&foundation_virt_addr, sizeof(foundation_virt_addr),
                              &res) == sizeof(foundation_virt_addr);
}

// Compares the whole 16-octet label, because the virtual address is a short hash that two
// different labels can share.
UINT8 foundation_find_virt_addr_uuid(const UINT8 *label_uuid) {
  for (UINT8 i = 0; i < foundation_virt_addr.num && i < FOUNDATION_VIRT_ADDR_MAX; i++) {
    if (memcmp(foundation_virt_addr.addr[i].long_val, label_uuid, 16) == 0)
      return i;
  }
  return 0xFF;
}

// Appends without looking for the label, so a caller that wants no duplicates searches first, as
// foundation_add_virt_addr_uuid does. The result is the entry's index, or 0xFF when the table is
// full or the write fails.
UINT8 foundation_add_virt_addr(UINT16 virt_addr, const UINT8 *label_uuid) {
  if (foundation_virt_addr.num >= FOUNDATION_VIRT_ADDR_MAX) {
    FND_ERR("foundation_add_virt_addr: no room");
    return 0xFF;
  }
  const UINT8 idx = foundation_virt_addr.num;
  foundation_virt_addr.addr[idx].short_val = virt_addr;
  memcpy(foundation_virt_addr.addr[idx].long_val, label_uuid, 16);
  foundation_virt_addr.num++;
  if (!fnd_write_virt_addr()) {
    // Takes the entry back out, so that memory does not keep a label that storage failed to take.
    foundation_virt_addr.num--;
    memset(&foundation_virt_addr.addr[idx], 0, sizeof(foundation_virt_addr.addr[idx]));
    FND_ERR("foundation_add_virt_addr: write failed");
    return 0xFF;
  }
  return idx;
}

// A known label gives its stored address without another write, and a new one is calculated and
// added. The result 0, which is the unassigned address and so cannot be a virtual one, reports
// failure.
UINT16 foundation_add_virt_addr_uuid(const UINT8 *label_uuid) {
  const UINT8 idx = foundation_find_virt_addr_uuid(label_uuid);
  if (idx != 0xFF)
    return foundation_virt_addr.addr[idx].short_val;
  UINT16 addr = 0;
  if (mesh_core_calc_virt_addr(label_uuid, &addr) == 0)
    return 0;
  return foundation_add_virt_addr(addr, label_uuid) == 0xFF ? 0 : addr;
}

/* ---- building, loading and storing the image ---- */

/* The URI of the unprovisioned beacon: scheme code, then the text after the scheme's colon. */
static BOOLEAN fnd_encode_uri(const char *uri) {
  // Having no URI is valid: the length and hash keep the zeros that foundation_init_int_ has just
  // put there.
  if (uri == NULL)
    return TRUE;
  static const struct {
    const char *prefix;
    UINT8 code;
  } kSchemes[] = {{"http://", 0x16}, {"HTTP://", 0x16}, {"https://", 0x17}, {"HTTPS://", 0x17}};
  const size_t len = strlen(uri);
  UINT8 code = 0;
  size_t skip = 0;
  for (const auto &s : kSchemes) {
    const size_t n = strlen(s.prefix);
    if (strncmp(uri, s.prefix, n) == 0) {
      code = s.code;
      skip = n - 2; /* the text kept begins with "//" */
      break;
    }
  }
  // Refuses a text with none of the listed prefixes or with fewer than 9 characters. The refusal
  // passes through foundation_init_int_ and makes foundation_init fail.
  if (len < 9 || code == 0) {
    FND_ERR("!foundation_init: invalid URI\n");
    return FALSE;
  }
  UINT8 enc[256];
  // One octet for the scheme code plus the text kept. A 20-character text with the 7-character
  // prefix has skip 5, keeps 15 characters and gives 16.
  size_t enc_len = 1 + (len - skip);
  if (enc_len > sizeof(enc))
    enc_len = sizeof(enc) - 1;
  enc[0] = code;
  memcpy(enc + 1, uri + skip, enc_len - 1);
  // A longer encoding is not kept and uri_len stays 0, but the hash below is still calculated from
  // it.
  if (enc_len <= 28) {
    memcpy(foundation_static_config.uri, enc, enc_len);
    foundation_static_config.uri_len = (UINT8)enc_len;
  }
  return tavra_bt_mesh_core_calc_uri_hash(enc, (UINT8)enc_len, foundation_static_config.uri_hash);
}

static BOOLEAN foundation_init_int_(void) {
  memset(&foundation_static_config, 0, sizeof(foundation_static_config));
  // The URI is checked before the image is cleared, so a refused one leaves the image as it was.
  if (!fnd_encode_uri(fnd_cfg->uri))
    return FALSE;
  memset(foundation_config, 0, foundation_config_len);
  UINT8 *p = foundation_config;
  for (UINT8 e = 0; e < fnd_cfg->elements_num; e++) {
    const tavra_bt_mesh_core_config_element_t *ce = &fnd_cfg->elements[e];
    tFOUNDATION_NVM_ELEMENT *el = (tFOUNDATION_NVM_ELEMENT *)p;
    el->idx = e;
    el->location = ce->location;
    el->models_num = ce->models_num;
    tFOUNDATION_NVM_MODEL *models = foundation_element_models(el);
    for (UINT8 m = 0; m < ce->models_num; m++) {
      models[m].idx = m;
      models[m].element_idx_or_company_id = e;
      models[m].publish.address = 0;
      models[m].publish.app_key_idx = 0xFFFF;
    }
    p += sizeof(tFOUNDATION_NVM_ELEMENT) + sizeof(tFOUNDATION_NVM_MODEL) * ce->models_num;
  }
  memset(&foundation_virt_addr, 0, sizeof(foundation_virt_addr));
  return TRUE;
}

/* Stored form (TRUE): each record names its row by company and model; memory form: by element. */
static void fnd_convert(BOOLEAN to_stored) {
  UINT8 *p = foundation_config;
  for (UINT8 e = 0; e < fnd_cfg->elements_num; e++) {
    tFOUNDATION_NVM_ELEMENT *el = (tFOUNDATION_NVM_ELEMENT *)p;
    tFOUNDATION_NVM_MODEL *models = foundation_element_models(el);
    for (UINT8 m = 0; m < fnd_cfg->elements[e].models_num; m++) {
      const tavra_bt_mesh_core_config_model_t *row = fnd_row(e, m);
      if (to_stored) {
        // The row's company and model go into storage so that foundation_read_config_ can notice
        // when the same position now holds another model.
        models[m].element_idx_or_company_id = row->company_id;
        models[m].unused_or_model_id = row->model_id;
      } else {
        models[m].element_idx_or_company_id = e;
        models[m].unused_or_model_id = 0;
      }
    }
    p += sizeof(tFOUNDATION_NVM_ELEMENT) + sizeof(tFOUNDATION_NVM_MODEL) * el->models_num;
  }
}

tavra_bool_t foundation_write_config_(void) {
  if (foundation_config == NULL || fnd_cfg == NULL)
    return FALSE;
  // The image is in its stored form only until the second conversion. Code that reads the element
  // index would find a company identifier there meanwhile, so nothing may return or use the models
  // between the two calls.
  fnd_convert(TRUE);
  tavra_result_t res;
  const UINT32 n = mesh_write_node_info2(tavra_bt_mesh_core_nvm_idx_cfg_data, foundation_config,
                                         foundation_config_len, &res);
  fnd_convert(FALSE);
  return n == foundation_config_len;
}

static BOOLEAN foundation_read_config_(void) {
  tavra_result_t res;
  // Anything but a complete image fails the load, and foundation_init then falls back to an empty
  // one.
  if (mesh_read_node_info2(tavra_bt_mesh_core_nvm_idx_cfg_data, foundation_config,
                           foundation_config_len, &res) != foundation_config_len) {
    FND_ERR("!foundation_read_config: mesh_read_node_info2 failed\n");
    return FALSE;
  }
  if (mesh_read_node_info(tavra_bt_mesh_core_nvm_idx_virt_addr, (UINT8 *)&foundation_virt_addr,
                          sizeof(foundation_virt_addr), &res) != sizeof(foundation_virt_addr)) {
    FND_ERR("!foundation_read_config: read_node_info(VIRT_ADDR) failed\n");
    memset(&foundation_virt_addr, 0, sizeof(foundation_virt_addr));
    return FALSE;
  }
  // The count is also the index at which the next label is written, so a stored value above the
  // maximum is cut down before it is used.
  if (foundation_virt_addr.num > FOUNDATION_VIRT_ADDR_MAX)
    foundation_virt_addr.num = FOUNDATION_VIRT_ADDR_MAX;
  UINT8 *p = foundation_config;
  for (UINT8 e = 0; e < fnd_cfg->elements_num; e++) {
    tFOUNDATION_NVM_ELEMENT *el = (tFOUNDATION_NVM_ELEMENT *)p;
    const tavra_bt_mesh_core_config_element_t *ce = &fnd_cfg->elements[e];
    /* An image laid out for other elements cannot be walked. */
    if (el->idx != e || el->models_num != ce->models_num) {
      FND_ERR("!foundation_read_config: element %d does not match\n", e);
      return FALSE;
    }
    // The location comes from the configuration and not from the record, so changing it does not
    // cost the element its stored settings.
    el->location = ce->location;
    tFOUNDATION_NVM_MODEL *models = foundation_element_models(el);
    for (UINT8 m = 0; m < ce->models_num; m++) {
      tFOUNDATION_NVM_MODEL *md = &models[m];
      const tavra_bt_mesh_core_config_model_t *row = fnd_row(e, m);
      if (md->element_idx_or_company_id != row->company_id ||
          md->unused_or_model_id != row->model_id) {
        // The position now names a different model, so the bindings, subscriptions and publication
        // stored for the earlier one are dropped. Records that still match keep theirs.
        memset(&md->publish, 0, sizeof(md->publish));
        md->subs_num = 0;
        md->app_bind_num = 0;
      }
      if (md->subs_num > FOUNDATION_SUBS_MAX)
        md->subs_num = FOUNDATION_SUBS_MAX;
      if (md->app_bind_num > FOUNDATION_BIND_MAX)
        md->app_bind_num = FOUNDATION_BIND_MAX;
      md->idx = m;
      // Back to the memory form, since fnd_row is indexed with this element number during
      // publication.
      md->element_idx_or_company_id = e;
      md->unused_or_model_id = 0;
    }
    p += sizeof(tFOUNDATION_NVM_ELEMENT) + sizeof(tFOUNDATION_NVM_MODEL) * ce->models_num;
  }
  return TRUE;
}

/* Checks the node's models: distinct (company, model) pairs, each on few enough elements and
 * once per element, and the configuration server on element 0 alone. */
static BOOLEAN foundation_get_init_models_(void) {
  struct Pair {
    UINT16 company, model;
    UINT8 cnt;
    UINT8 elements[FND_MAX_SAME_MODEL];
  };
  // Static storage still holds what an earlier call left, so cnt is cleared when an entry is taken
  // into use and the old elements do not count.
  static Pair pairs[FND_MAX_PAIRS];
  UINT8 npairs = 0;
  for (UINT8 e = 0; e < fnd_cfg->elements_num; e++) {
    for (UINT8 m = 0; m < fnd_cfg->elements[e].models_num; m++) {
      const tavra_bt_mesh_core_config_model_t *row = fnd_row(e, m);
      Pair *pp = NULL;
      for (UINT8 i = 0; i < npairs && pp == NULL; i++) {
        if (pairs[i].company == row->company_id && pairs[i].model == row->model_id)
          pp = &pairs[i];
      }
      if (pp == NULL) {
        if (npairs >= FND_MAX_PAIRS)
          return FALSE;
        pp = &pairs[npairs++];
        pp->company = row->company_id;
        pp->model = row->model_id;
        pp->cnt = 0;
      }
      // Elements are visited in rising order, so the last one recorded is enough to tell whether
      // this element already has the pair.
      if (pp->cnt != 0 && pp->elements[pp->cnt - 1] == e) {
        // A repeated row is tolerated for model 0 and for the core company, and it is not counted
        // a second time.
        if (row->model_id == 0 || row->company_id == MESH_COMPANY_ID_CORE)
          continue;
        FND_ERR(" !duplicate model %x in element %d\n", row->model_id, e);
        return FALSE;
      }
      if (pp->cnt >= FND_MAX_SAME_MODEL) {
        FND_ERR("!too many same models %d", pp->cnt + 1);
        return FALSE;
      }
      pp->elements[pp->cnt++] = e;
    }
  }
  for (UINT8 i = 0; i < npairs; i++) {
    if (pairs[i].company == MESH_COMPANY_ID_BT_SIG && pairs[i].model == 0x0000) {
      // Passes only if the configuration server was recorded for one element and that element is
      // the first. If it is missing, placed elsewhere or present on several elements, the check
      // fails.
      if (pairs[i].cnt == 1 && pairs[i].elements[0] == 0)
        return TRUE;
      break;
    }
  }
  FND_ERR("!foundation_init: CONFIG_SRV is wrong\n");
  return FALSE;
}

static void fnd_erase_records(void) {
  tavra_result_t res;
  mesh_write_node_info(tavra_bt_mesh_core_nvm_idx_virt_addr, NULL, 0, &res);
  mesh_write_node_info(tavra_bt_mesh_core_nvm_idx_cfg_data, NULL, 0, &res);
}

static void foundation_pub_timer_callback(uintptr_t param);

tavra_bool_t foundation_init(const tavra_bt_mesh_core_config_t *config,
                             tavra_bt_mesh_core_get_msg_handler_callback_t callback,
                             tavra_bt_mesh_core_publication_callback_t pub_callback,
                             tavra_bt_mesh_core_fault_test_cb_t fault_test_cb,
                             tavra_bt_mesh_core_attention_cb_t attention_cb) {
  // A NULL configuration means store instead of initialise. The labels are written first and their
  // result is kept, so the image is still written when that write fails.
  if (config == NULL) {
    const BOOLEAN virt_ok = fnd_write_virt_addr();
    return foundation_write_config_() && virt_ok;
  }
  foundation_get_msg_handler_callback = callback;
  foundation_pub_callback = pub_callback;
  fnd_cfg = config;
  foundation_config_len = (UINT32)tavra_bt_mesh_get_node_config_size(config);
  BOOLEAN ok = TRUE;
  // The buffer is replaced only when it is too small. A smaller configuration reuses it, which is
  // why the capacity is kept apart from the length in use.
  if (foundation_config == NULL || foundation_config_cap < foundation_config_len) {
    tavra_bt_free_buffer(foundation_config);
    foundation_config_cap = 0;
    foundation_config = foundation_config_len <= 0xFFFF
                            ? (UINT8 *)tavra_bt_get_buffer((UINT16)(foundation_config_len + 1))
                            : NULL;
    if (foundation_config == NULL) {
      FND_ERR("!foundation_init: malloc(%d) failed. node_id:%x", (int)foundation_config_len,
              node_nv_data.state.node_id);
      ok = FALSE;
    } else {
      foundation_config_cap = foundation_config_len;
    }
  }
  const BOOLEAN provisioned = node_nv_data.state.node_id != 0;
  if (ok) {
    BOOLEAN loaded = FALSE;
    // The empty image is built before the load because this step also sets up the URI data, which
    // is not part of the stored records.
    if (provisioned && foundation_init_int_())
      loaded = foundation_read_config_() && foundation_get_init_models_();
    if (!loaded) {
      // A failed load can leave the image partly filled, so it is built afresh and the stored
      // records are erased with it. An unprovisioned node comes here too and starts with empty
      // settings.
      ok = foundation_init_int_();
      fnd_erase_records();
    }
  }
  if (!foundation_pub_timer_ready) {
    tavra_init_timer(&foundation_pub_ctx.timer, foundation_pub_timer_callback, 0,
                     TAVRA_MILLI_SECONDS_TIMER);
    foundation_pub_timer_ready = TRUE;
  }
  if (ok) {
    // Must be set before foundation_pub_init, which calls the timer callback directly and so takes
    // the first start-up step at once.
    foundation_pub_ctx.delayed_pub_cb = provisioned && pub_callback != NULL ? 1 : 0;
    foundation_pub_init(TRUE);
    foundation_heartbeat_publication_init();
  }
  health_init(fault_test_cb, attention_cb);
  return ok;
}

/* ---- periodic publication ---- */

UINT32 foundation_period_to_ms(UINT8 period) {
  // The top two bits choose the resolution and the low six count the steps: 0x45 is 5 steps of
  // 1000 ms, so 5000 ms. The longest period, 63 * 600000 = 37800000 ms, fits in 32 bits.
  static const UINT32 kRes[] = {100, 1000, 10000, 600000};
  return (UINT32)(period & 0x3F) * kRes[period >> 6];
}

static UINT16 fnd_period_100ms(UINT8 period) {
  static const UINT32 kRes[] = {1, 10, 100, 6000};
  return (UINT16)((period & 0x3F) * kRes[period >> 6]);
}

// A model gets a table entry when it has a publish address and a period of at least one step, is
// not a foundation model, and the application has not taken over its period.
static BOOLEAN fnd_pub_takes_part(const tFOUNDATION_NVM_MODEL *p_model) {
  const tavra_bt_mesh_core_config_model_t *row =
      fnd_row((UINT8)p_model->element_idx_or_company_id, p_model->idx);
  return !fnd_is_foundation_row(row) && p_model->publish.address != 0 &&
         !(p_model->publish.flags & FOUNDATION_PUB_FLAG_APP_PERIOD) &&
         (p_model->publish.period & 0x3F) != 0;
}

static int foundation_pub_count_cb(tFOUNDATION_NVM_ELEMENT *, tFOUNDATION_NVM_MODEL *p_model,
                                   void *ctx) {
  if (fnd_pub_takes_part(p_model))
    (*(UINT16 *)ctx)++;
  return 0;
}

// Writes without a bounds check: the array was sized by foundation_pub_count_cb, so both callbacks
// have to apply the same test to unchanged models.
static int foundation_pub_init_update_cb(tFOUNDATION_NVM_ELEMENT *, tFOUNDATION_NVM_MODEL *p_model,
                                         void *ctx) {
  if (!fnd_pub_takes_part(p_model))
    return 0;
  const UINT64 now = *(const UINT64 *)ctx;
  foundation_pub_cb_t *e = &foundation_pub_ctx.cb[foundation_pub_ctx.cnt++];
  e->p_model = p_model;
  e->next_time = now + foundation_period_to_ms(p_model->publish.period);
  return 0;
}

// Stops the timer before freeing the table its callback reads, then clears the pointer and the
// count so that a later callback finds no entries.
static void fnd_pub_stop(void) {
  if (foundation_pub_timer_ready)
    tavra_stop_timer(&foundation_pub_ctx.timer);
  foundation_pub_timer_end = 0;
  tavra_bt_free_buffer(foundation_pub_ctx.cb);
  foundation_pub_ctx.cb = NULL;
  foundation_pub_ctx.cnt = 0;
}

tavra_bool_t foundation_pub_init(tavra_bool_t save) {
  fnd_pub_stop();
  // With FALSE publication simply stays stopped, with no table and no timer.
  if (!save)
    return TRUE;
  UINT16 cnt = 0;
  foundation_scan_models(foundation_pub_count_cb, &cnt);
  if (cnt != 0) {
    foundation_pub_ctx.cb =
        (foundation_pub_cb_t *)tavra_bt_get_buffer((UINT16)(cnt * sizeof(foundation_pub_cb_t)));
    if (foundation_pub_ctx.cb == NULL) {
      FND_ERR("!foundation_pub_init: get_buffer failed. models_cnt:%d\n", cnt);
      return FALSE;
    }
    UINT64 now = tavra_bt_mesh_core_get_tick_count();
    foundation_scan_models(foundation_pub_init_update_cb, &now);
  }
  // The direct call arms the timer for the earliest entry. It is made for an empty table as well,
  // because the start-up notification may still be waiting for its next step.
  foundation_pub_timer_callback(0);
  return TRUE;
}

static int foundation_pub_period_cb(tFOUNDATION_NVM_ELEMENT *, tFOUNDATION_NVM_MODEL *p_model,
                                    void *) {
  const UINT8 e = (UINT8)p_model->element_idx_or_company_id;
  const tavra_bt_mesh_core_config_model_t *row = fnd_row(e, p_model->idx);
  if (fnd_is_foundation_row(row) || foundation_pub_callback == NULL)
    return 0;
  // A model without a publish address is reported with period 0, whatever its period field holds.
  const UINT16 period =
      p_model->publish.address != 0 ? fnd_period_100ms(p_model->publish.period) : 0;
  // TRUE from the application sets the flag that makes fnd_pub_takes_part leave the model out when
  // the table is next built, and FALSE clears it again.
  if (foundation_pub_callback(e, row->company_id, row->model_id, period))
    p_model->publish.flags |= FOUNDATION_PUB_FLAG_APP_PERIOD;
  else
    p_model->publish.flags &= (UINT8)~FOUNDATION_PUB_FLAG_APP_PERIOD;
  return 0;
}

static void fnd_pub_arm(UINT64 now, UINT64 at) {
  // A time already reached becomes a delay of 1 ms, so overdue work runs soon, yet through the
  // timer and not by recursion.
  const UINT64 delay = at > now ? at - now : 1;
  tavra_stop_timer(&foundation_pub_ctx.timer);
  foundation_pub_timer_end = now + delay;
  tavra_start_timer(&foundation_pub_ctx.timer, (UINT32)delay);
}

static void foundation_pub_timer_callback(uintptr_t param) {
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  foundation_pub_timer_end = 0;
  // The first step only arms a 1 ms timer and the second, on the next run, tells the application
  // the period of each model. During foundation_init the first step alone runs, so the application
  // is not called back from inside it.
  if (foundation_pub_ctx.delayed_pub_cb == 1) {
    foundation_pub_ctx.delayed_pub_cb = 2;
    fnd_pub_arm(now, now + 1);
    return;
  }
  if (foundation_pub_ctx.delayed_pub_cb == 2) {
    foundation_pub_ctx.delayed_pub_cb = 0;
    foundation_scan_models(foundation_pub_period_cb, NULL);
  }
  if (foundation_pub_ctx.cnt == 0 || foundation_pub_ctx.cb == NULL) {
    FND_DBG("foundation_pub_timer_callback: no actions. cnt:%d\n", foundation_pub_ctx.cnt);
    return;
  }
  // One entry at most is served in a run. If a second is due as well, its time is not after now,
  // so fnd_pub_arm brings the callback back in 1 ms.
  foundation_pub_cb_t *due = NULL;
  for (UINT16 i = 0; i < foundation_pub_ctx.cnt && due == NULL; i++) {
    if (foundation_pub_ctx.cb[i].next_time <= now)
      due = &foundation_pub_ctx.cb[i];
  }
  // The next time counts from now and not from the missed time, so a late timer does not cause a
  // burst of catch-up publications. With a 5000 ms period served 300 ms late, the next falls 5300
  // ms after the original time.
  if (due != NULL)
    due->next_time = now + foundation_period_to_ms(due->p_model->publish.period);
  UINT64 earliest = foundation_pub_ctx.cb[0].next_time;
  for (UINT16 i = 1; i < foundation_pub_ctx.cnt; i++) {
    if (foundation_pub_ctx.cb[i].next_time < earliest)
      earliest = foundation_pub_ctx.cb[i].next_time;
  }
  // The timer is armed before the application is called, and the table is not read after that
  // call. A callback that leads to foundation_pub_init, which frees the table, therefore does no
  // harm to this run.
  fnd_pub_arm(now, earliest);
  if (due != NULL && foundation_pub_callback != NULL) {
    const UINT8 e = (UINT8)due->p_model->element_idx_or_company_id;
    const tavra_bt_mesh_core_config_model_t *row = fnd_row(e, due->p_model->idx);
    // The value 0xFFFF in the period argument says that a publication is due, unlike the call in
    // foundation_pub_period_cb, which passes the period itself.
    foundation_pub_callback(e, row->company_id, row->model_id, 0xFFFF);
  }
}

UINT64 foundation_get_earliest_timer_end(void) {
  const UINT64 ends[] = {foundation_node_identity_timer_end,
                         foundation_heartbeat_publication_timer_end, foundation_pub_timer_end};
  UINT64 r = 0;
  for (UINT64 e : ends) {
    // A zero end means that timer is not running, so it is passed over. If none runs the result is
    // 0 as well.
    if (e != 0 && (r == 0 || e < r))
      r = e;
  }
  return r;
}

/* ---- publication query, reset, proxy filter fill ---- */

static tFOUNDATION_NVM_MODEL *fnd_find_model(UINT8 element_idx, UINT16 company_id,
                                             UINT16 model_id) {
  if (foundation_config == NULL || fnd_cfg == NULL || element_idx >= fnd_cfg->elements_num)
    return NULL;
  UINT8 *p = foundation_config;
  // Skips the earlier elements by the configuration's counts, which match those in the image once
  // it is built or loaded.
  for (UINT8 e = 0; e < element_idx; e++)
    p += sizeof(tFOUNDATION_NVM_ELEMENT) +
         sizeof(tFOUNDATION_NVM_MODEL) * fnd_cfg->elements[e].models_num;
  tFOUNDATION_NVM_MODEL *models = foundation_element_models((tFOUNDATION_NVM_ELEMENT *)p);
  for (UINT8 m = 0; m < fnd_cfg->elements[element_idx].models_num; m++) {
    const tavra_bt_mesh_core_config_model_t *row = fnd_row(element_idx, m);
    if (row->company_id == company_id && row->model_id == model_id)
      return &models[m];
  }
  return NULL;
}

tavra_result_t tavra_bt_mesh_core_get_publication(tavra_bt_mesh_event_t *p_event) {
  tFOUNDATION_NVM_MODEL *md =
      fnd_find_model(p_event->element_idx, p_event->company_id, p_event->model_id);
  if (md == NULL) {
    FND_ERR("Get Publication: model not found\n");
    return TAVRA_BT_ERROR;
  }
  // Must come before the key look-up: a model without publication can hold key index 0xFFFF, which
  // foundation_find_appkey_ would take as a request for a free slot.
  if (md->publish.address == 0) {
    FND_ERR("Get Publication: no publish address\n");
    return TAVRA_BT_ERROR;
  }
  UINT8 a, n;
  UINT16 g;
  if (!foundation_find_appkey_(md->publish.app_key_idx, &a, &n, &g)) {
    FND_ERR("Get Publication: no app key\n");
    return TAVRA_BT_ERROR;
  }
  // The event is filled after the last check, so on an error it is left as it came.
  p_event->dst = md->publish.address;
  p_event->app_key_idx = md->publish.app_key_idx;
  p_event->ttl = md->publish.ttl;
  p_event->credential_flag = md->publish.flags & FOUNDATION_PUB_FLAG_FRIEND_CRED;
  // The low five bits are the time and the top three the count: 0x4A gives time 10 and count 2.
  p_event->retrans_time = md->publish.retransmit & 0x1F;
  p_event->retrans_cnt = md->publish.retransmit >> 5;
  return TAVRA_BT_SUCCESS;
}

static int foundation_reset_scan_cb(tFOUNDATION_NVM_ELEMENT *, tFOUNDATION_NVM_MODEL *p_model,
                                    void *) {
  memset(&p_model->publish, 0, sizeof(p_model->publish));
  p_model->subs_num = 0;
  p_model->app_bind_num = 0;
  return 0;
}

void foundation_reset(tavra_bool_t save) {
  memset(&foundation_virt_addr, 0, sizeof(foundation_virt_addr));
  // The models are cleared before foundation_pub_init, so its count finds none that publish and no
  // table is built again. With save FALSE the stored records are left in place.
  foundation_scan_models(foundation_reset_scan_cb, NULL);
  foundation_pub_init(save);
  if (save)
    fnd_erase_records();
  foundation_heartbeat_reset();
  health_reset();
  foundation_node_identity_reset();
}

typedef struct {
  UINT16 *list;
  UINT16 cnt;
  UINT16 cap;
  BOOLEAN failed;
} fnd_addr_list_t;

// Adds an address once, and one already listed counts as success. The list grows by 8 entries, so
// the ninth address moves it to a buffer for 16. If that allocation fails the old list stays valid
// and remains the caller's to free.
static BOOLEAN foundation_add_addr(fnd_addr_list_t *l, UINT16 addr) {
  for (UINT16 i = 0; i < l->cnt; i++) {
    if (l->list[i] == addr)
      return TRUE;
  }
  if (l->cnt == l->cap) {
    const UINT16 cap = (UINT16)(l->cap + 8);
    UINT16 *p = (UINT16 *)tavra_bt_get_buffer((UINT16)(cap * sizeof(UINT16)));
    if (p == NULL) {
      FND_ERR("foundation_add_addr: get_buffer failed. cnt:%d. \n", l->cnt);
      l->failed = TRUE;
      return FALSE;
    }
    if (l->cnt != 0)
      memcpy(p, l->list, l->cnt * sizeof(UINT16));
    tavra_bt_free_buffer(l->list);
    l->list = p;
    l->cap = cap;
  }
  l->list[l->cnt++] = addr;
  return TRUE;
}

static int foundation_add_addr_flt_cb(tFOUNDATION_NVM_ELEMENT *, tFOUNDATION_NVM_MODEL *p_model,
                                      void *ctx) {
  fnd_addr_list_t *l = (fnd_addr_list_t *)ctx;
  for (UINT8 i = 0; i < p_model->subs_num && i < FOUNDATION_SUBS_MAX; i++) {
    if (!foundation_add_addr(l, p_model->subs_list[i]))
      return 1;
  }
  return 0;
}

void foundation_add_addr_flt(void) {
  if (fnd_cfg == NULL)
    return;
  fnd_addr_list_t l = {NULL, 0, 0, FALSE};
  // The node's own element addresses go in first, so they lead the messages sent below, ahead of
  // the subscriptions.
  for (UINT8 e = 0; e < fnd_cfg->elements_num && !l.failed; e++)
    foundation_add_addr(&l, (UINT16)(node_nv_data.state.node_id + e));
  if (!l.failed)
    foundation_scan_models(foundation_add_addr_flt_cb, &l);
  if (!l.failed) {
    const UINT8 op = 0x01;
    // Sends the list in groups of five: 12 addresses make messages of 5, 5 and 2. Each address is
    // written high octet first.
    for (UINT16 i = 0; i < l.cnt; i += FND_FLT_ADDRS_PER_MSG) {
      UINT8 params[FND_FLT_ADDRS_PER_MSG * 2];
      UINT8 n = 0;
      for (UINT16 j = i; j < l.cnt && j < i + FND_FLT_ADDRS_PER_MSG; j++) {
        params[n++] = (UINT8)(l.list[j] >> 8);
        params[n++] = (UINT8)l.list[j];
      }
      // The first refused send ends the loop, so the remaining addresses are not sent. The list is
      // still freed afterwards.
      if (!network_layer_send(&op, 1, params, n, 0, MESH_SEC_TYPE_NET, 1,
                              node_nv_data.state.node_id, 0, 0, 0xFFFFFFFF, 0, NULL, NULL))
        break;
    }
  }
  tavra_bt_free_buffer(l.list);
}

/* ---- delivery ---- */

void foundation_handle_core_msg(UINT16 lookup_company, UINT16 opcode, UINT16 src, UINT16 dst,
                                UINT8 ttl, INT8 rssi, UINT8 net_key_idx, const UINT8 *params,
                                UINT16 params_len) {
  if (foundation_get_msg_handler_callback == NULL)
    return;
  UINT16 model_id = 0xFFFF;
  tavra_bool_t dont_save = FALSE;
  // The handler is asked for by company, with 0xFFFF in place of the opcode. The real opcode
  // reaches it in the event.
  tavra_bt_mesh_core_received_msg_handler_t handler =
      foundation_get_msg_handler_callback(lookup_company, 0xFFFF, &model_id, &dont_save);
  if (handler == NULL)
    return;
  tavra_bt_mesh_event_t *p_event =
      tavra_bt_mesh_create_event(0, MESH_COMPANY_ID_CORE, 0xFFFF, 0, 0);
  if (p_event == NULL)
    return;
  p_event->opcode = opcode;
  p_event->ttl = ttl;
  p_event->src = src;
  p_event->dst = dst;
  p_event->rssi = rssi;
  // For these messages the field carries the global index of the network key, not of an
  // application key, and 0 when the slot cannot be looked up.
  p_event->app_key_idx =
      node_nv_net_key != NULL && net_key_idx < tavra_bt_mesh_core_net_key_max_num
          ? (UINT16)(node_nv_net_key[net_key_idx].global_idx & MESH_KEY_IDX_MASK)
          : 0;
  p_event->reply = 0;
  // A handler that returns TRUE keeps the event and has to see to its release. On FALSE it is
  // released here and mesh_core_rpl_save is not reached.
  if (!handler(p_event, params, params_len)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  if (!dont_save)
    mesh_core_rpl_save(src);
}

// Carries one message from foundation_handle through the scan to foundation_handle_cb_, and brings
// back whether a handler took it.
typedef struct {
  UINT16 company_id;
  UINT16 model_id; /* 0xFFFF: any */
  UINT16 dst;
  UINT16 src;
  UINT8 local_app_key_idx; /* 0xFF: device key */
  UINT8 ttl;
  INT8 rssi;
  UINT16 opcode;
  const UINT8 *params;
  UINT16 params_len;
  // The event to offer to the next model, NULL before the first offer and after a handler has kept
  // one.
  tavra_bt_mesh_event_t *p_event;
  BOOLEAN handled;
  tavra_bool_t dont_save_rpl;
  tavra_bt_mesh_core_received_msg_handler_t msg_handler;
  UINT8 credential_flag;
} tFND_GET_MODELS_CB_DATA;

// Lists the models that may receive a message under the device key. Four of them take any opcode
// that gets this far, while 0x1202 takes just the four named here.
static BOOLEAN fnd_dev_key_model(UINT16 model_id, UINT16 opcode) {
  if (model_id == 0x0001 || model_id == 0x0004 || model_id == 0x0005 || model_id == 0x1201)
    return TRUE;
  return model_id == 0x1202 &&
         (opcode == 0x5D || opcode == 0x823A || opcode == 0x823D || opcode == 0x8240);
}

// Tests one model against the message and offers it the event if it passes. The result follows
// foundation_scan_models: 0 tries the next model, 2 the next element, 1 ends the scan.
static int foundation_handle_cb_(tFOUNDATION_NVM_ELEMENT *p_element, tFOUNDATION_NVM_MODEL *p_model,
                                 void *ctx) {
  tFND_GET_MODELS_CB_DATA *d = (tFND_GET_MODELS_CB_DATA *)ctx;
  const UINT8 e = p_element->idx;
  // Fixed group addresses are delivered to the first element alone, so the scan can end at the
  // second.
  if (d->dst >= 0xFF00 && e != 0)
    return 1;
  // A unicast address belongs to one element: with node address 0x0100, destination 0x0102 is for
  // element 2 and the others are skipped whole.
  if (MESH_ADDR_IS_UNICAST(d->dst) && d->dst != node_nv_data.state.node_id + e)
    return 2;
  const tavra_bt_mesh_core_config_model_t *row = fnd_row(e, p_model->idx);
  // A row of the core company matches a message of any company, though the model test still
  // applies when foundation_handle has narrowed it to one model.
  if ((row->company_id != d->company_id && row->company_id != MESH_COMPANY_ID_CORE) ||
      (d->model_id != 0xFFFF && d->model_id != row->model_id)) {
    FND_DBG("foundation_handle_cb_: ignore model:%x company:%x\n", row->model_id, row->company_id);
    return 0;
  }
  UINT16 app_global = MESH_APP_KEY_IDX_DEV_KEY;
  if (d->local_app_key_idx != 0xFF) {
    // Models are bound to keys by global index, so the local slot is translated before the
    // comparison.
    app_global = node_nv_app_key[d->local_app_key_idx].global_idx & MESH_KEY_IDX_MASK;
    BOOLEAN bound = FALSE;
    for (UINT8 i = 0; i < p_model->app_bind_num && i < FOUNDATION_BIND_MAX && !bound; i++)
      bound = (p_model->app_bind[i] & MESH_KEY_IDX_MASK) == app_global;
    if (!bound) {
      FND_DBG("foundation_handle_cb_: no model app binding. global_app_key_idx:%x\n", app_global);
      return 2;
    }
  } else if (row->company_id != MESH_COMPANY_ID_BT_SIG ||
             !fnd_dev_key_model(row->model_id, d->opcode)) {
    FND_DBG("foundation_handle_cb_: ignore dev key with Model:%x opcode:%x\n", row->model_id,
            d->opcode);
    return 0;
  }
  // Addresses from 0xFF00 up need no subscription, as foundation_handle has already settled
  // whether this node listens to them.
  if (MESH_ADDR_IS_GROUP_OR_VIRT(d->dst) && d->dst < 0xFF00) {
    BOOLEAN subscribed = FALSE;
    for (UINT8 i = 0; i < p_model->subs_num && i < FOUNDATION_SUBS_MAX && !subscribed; i++)
      subscribed = p_model->subs_list[i] == d->dst;
    if (!subscribed) {
      FND_DBG("foundation_handle_cb_: ignore subs\n");
      return 2;
    }
  }
  if (d->p_event == NULL) {
    // The address and key given here are placeholders, overwritten below. If no event can be
    // created the whole scan ends.
    d->p_event = tavra_bt_mesh_create_event(e, row->company_id, row->model_id,
                                            MESH_ADDR_ALL_NODES, MESH_APP_KEY_IDX_DEV_KEY);
    if (d->p_event == NULL)
      return 1;
  }
  tavra_bt_mesh_event_t *ev = d->p_event;
  // An event that the previous handler declined is used again, so the fields are set afresh in
  // case that handler changed them.
  ev->p_next = NULL;
  ev->complete_callback = NULL;
  ev->opcode = d->opcode;
  ev->ttl = d->ttl;
  ev->rssi = d->rssi;
  ev->src = d->src;
  ev->dst = d->dst;
  ev->app_key_idx = app_global;
  ev->reply = 0;
  ev->retrans_cnt = 0;
  ev->credential_flag = d->credential_flag;
  ev->company_id = row->company_id;
  ev->model_id = row->model_id;
  ev->element_idx = e;
  if (d->msg_handler(ev, d->params, d->params_len)) {
    d->handled = TRUE;
    // The handler now owns the event, so the pointer is dropped and the next matching element gets
    // a new one.
    d->p_event = NULL;
  }
  // Moves on to the next element whether or not the message was taken, so a handler is called at
  // most once per element.
  return 2;
}

tavra_bool_t foundation_handle(UINT16 dst_id, UINT16 src_id, UINT8 local_app_key_idx, UINT8 ttl,
                               INT8 rssi, UINT16 opcode, UINT16 op_company_id,
                               tavra_bool_t dev_key_clnt, const UINT8 *params, UINT16 params_len,
                               int sec_type, UINT8 net_key_idx) {
  // Set before any handler runs, since the handler's parameters do not include the security type.
  // It keeps its value until the next message.
  foundation_rcv_sec_type = sec_type;
  const mesh_core_node_state_t *st = &node_nv_data.state;
  // A message to all proxies, friends or relays is accepted only while that feature is on here.
  // Other addresses in this range are refused, apart from all nodes, which skips the test.
  if (dst_id >= 0xFF00 && dst_id != MESH_ADDR_ALL_NODES) {
    const BOOLEAN on = (dst_id == MESH_ADDR_ALL_PROXIES && st->state_gatt_proxy == MESH_STATE_ON) ||
                       (dst_id == MESH_ADDR_ALL_FRIENDS && st->state_friend == MESH_STATE_ON) ||
                       (dst_id == MESH_ADDR_ALL_RELAYS && st->state_relay == MESH_STATE_ON);
    if (!on) {
      FND_ERR("foundation_handle: invalid or disabled group addr\n");
      return FALSE;
    }
  }
  const BOOLEAN dev_key = local_app_key_idx == 0xFF;
  const BOOLEAN to_primary = dst_id == st->node_id;
  tFND_GET_MODELS_CB_DATA d;
  memset(&d, 0, sizeof(d));
  d.company_id = op_company_id;
  // Any model of the company may match unless the health branch or the application's look-up below
  // narrows this.
  d.model_id = 0xFFFF;
  if (op_company_id == MESH_COMPANY_ID_BT_SIG) {
    const UINT16 fm = foundation_opcode_to_model_(opcode);
    if (fm == 0x0000) {
      // Configuration server messages need the device key and the primary element's address. With
      // dev_key_clnt set they pass only if the node sent them to itself.
      if (!dev_key || !to_primary || (dev_key_clnt && dst_id != src_id))
        return FALSE;
      BOOLEAN handled = foundation_handle_int(src_id, ttl, opcode, params, params_len);
      // What foundation_handle_int does not take is offered to key_refresh_handle. Either way
      // these messages end here, without a scan of the models or a question to the application.
      if (!handled) {
        BOOLEAN update_beacon = FALSE;
        handled = key_refresh_handle(src_id, ttl, opcode, params, params_len, &update_beacon);
        if (update_beacon)
          mesh_core_update_beacon();
      }
      if (handled)
        mesh_core_rpl_save(src_id);
      return handled;
    }
    if (fm == 0x0004 && (!dev_key || !to_primary || (dev_key_clnt && dst_id != src_id)))
      return FALSE;
    // Models 0x0001 and 0x0005 have the same key and address rules but no limit on the sender, so
    // messages from other nodes get through.
    if ((fm == 0x0001 || fm == 0x0005) && (!dev_key || !to_primary))
      return FALSE;
    if (fm == 0x0002) {
      // Health server messages go to the built-in handler, and having it set skips the
      // application's look-up below.
      d.msg_handler = health_handle;
      d.model_id = 0x0002;
    }
  } else if (dev_key) {
    // The device key is refused for messages of any other company.
    return FALSE;
  }
  if (d.msg_handler == NULL) {
    if (foundation_get_msg_handler_callback == NULL) {
      FND_ERR("foundation_handle: no callback\n");
      return FALSE;
    }
    // The application may narrow the model through d.model_id and may ask for mesh_core_rpl_save
    // to be skipped through d.dont_save_rpl.
    d.msg_handler =
        foundation_get_msg_handler_callback(op_company_id, opcode, &d.model_id, &d.dont_save_rpl);
    if (d.msg_handler == NULL) {
      FND_ERR("foundation_handle: unknown opcode\n");
      return FALSE;
    }
  }
  d.dst = dst_id;
  d.src = src_id;
  d.local_app_key_idx = local_app_key_idx;
  d.ttl = ttl;
  d.rssi = rssi;
  d.opcode = opcode;
  d.params = params;
  d.params_len = params_len;
  d.credential_flag = sec_type >= MESH_SEC_TYPE_LPN ? 1 : 0;
  foundation_scan_models(foundation_handle_cb_, &d);
  // What is left here is an event that the last handler declined. The pointer is NULL if the last
  // one offered was kept or no model matched.
  tavra_bt_mesh_release_event(d.p_event);
  // The source is saved only if a handler took the message, so one that nobody wanted leaves no
  // trace there.
  if (d.handled && !d.dont_save_rpl)
    mesh_core_rpl_save(src_id);
  return d.handled;
}
