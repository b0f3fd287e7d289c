/* GATT client of the application layer: the attribute cache of each peer server, built by
 * discovery (GATT procedures; over BR/EDR the service list comes from SDP) or rebuilt from
 * the records the client application stored, handed out to be stored after each discovery,
 * mapped between identifiers and handles, and read by the synchronous queries. The stack task
 * holds the scheduler lock whenever it frees, resets, rebuilds or extends a cache, since the
 * queries walk it from the server task under that lock. */
#include <string.h>

#include "bta/gatt/bta_gattc_co.h"
#include "bta/gatt/bta_gattc_int.h"
#include "include/bt_trace.h"
#include "stack/l2cap/l2c_api.h"

// Discovers a server's attributes and keeps them as a list of service nodes, each with a flat list
// of included services, characteristics and descriptors in discovery order. A discovery first
// fills a work list with services, then takes one service at a time through included services,
// characteristics and descriptors, each completion callback starting the next step. When no
// service is left the nodes are saved in batches, and a later load feeds such batches back through
// the same node-adding functions. The lookups and queries depend on the order of the nodes, since
// a descriptor belongs to the characteristic before it. A work list that still exists marks the
// cache as unfinished to the queries.
#define BTA_GATTC_UUID_PROTOCOL_ATT 0x0007
// Node sizes are rounded up to this, so that the next node carved from the buffer starts aligned
// for its pointers. It must stay a power of two for the mask in bta_gattc_alloc_node to work.
#define BTA_GATTC_NODE_ALIGN 8

// Declared ahead because the discovery steps call each other in a circle: the end of one service
// leads back to the exploration of the next.
static void bta_gattc_explore_srvc(UINT16 conn_id, tBTA_GATTC_SERV *p_srvc_cb);
static void bta_gattc_char_dscpt_disc_cmpl(UINT16 conn_id, tBTA_GATTC_SERV *p_srvc_cb);
static tBTA_GATT_STATUS bta_gattc_sdp_service_disc(UINT16 conn_id, tBTA_GATTC_SERV *p_server_cb);

// Letters for the trace, picked by the attribute type modulo three.
static const char *bta_gattc_attr_type[] = {"I", "C", "D"};

/* ---- Cache storage ---- */

/* Frees the cache buffers and the discovery list. Called with the scheduler lock held. */
void bta_gattc_free_cache(tBTA_GATTC_SERV *p_srcb) {
  // Nodes and their UUID bytes live inside these buffers, so they are never freed one by one.
  // Every pointer into the buffers has to be cleared along with them, as is done below.
  while (!GKI_queue_is_empty(&p_srcb->cache_buffer))
    GKI_freebuf(GKI_dequeue(&p_srcb->cache_buffer));
  utl_freebuf((void **)&p_srcb->p_srvc_list);
  p_srcb->p_srvc_cache = NULL;
  p_srcb->p_cur_srvc = NULL;
  p_srcb->p_free = NULL;
  p_srcb->free_byte = 0;
  p_srcb->total_descr = 0;
}

/* Takes a fresh, zeroed cache buffer and makes it the one nodes are carved from (an empty pool
 * lends a buffer of another). */
static BOOLEAN bta_gattc_alloc_cache_buf(tBTA_GATTC_SERV *p_srcb) {
  // The queue, not p_free, owns the buffer: bta_gattc_free_cache finds it there. What was left of
  // the previous buffer is not used again once p_free moves.
  UINT8 *p_buf = (UINT8 *)GKI_getpoolbuf(BTA_GATTC_CACHE_POOL_ID);
  if (p_buf == NULL) {
    APPL_TRACE_DEBUG("No resources: GKI buffer allocation failed.");
    return FALSE;
  }
  memset(p_buf, 0, BTA_GATTC_CACHE_BUF_SIZE);
  GKI_enqueue(&p_srcb->cache_buffer, p_buf);
  p_srcb->p_free = p_buf;
  p_srcb->free_byte = BTA_GATTC_CACHE_BUF_SIZE;
  return TRUE;
}

/* Carves len bytes from the newest buffer, taking another when it has no room. */
static UINT8 *bta_gattc_alloc_node(tBTA_GATTC_SERV *p_srcb, UINT16 len) {
  // Rounds up to a multiple of 8: a length of 42 becomes (42 + 7) & ~7 = 48, and 48 stays 48.
  len = (UINT16)((len + BTA_GATTC_NODE_ALIGN - 1) & ~(BTA_GATTC_NODE_ALIGN - 1));
  // The size is not compared again after a new buffer is taken, so a node with its UUID must fit
  // into an empty buffer of BTA_GATTC_CACHE_BUF_SIZE bytes.
  if (p_srcb->free_byte < len && !bta_gattc_alloc_cache_buf(p_srcb))
    return NULL;
  UINT8 *p = p_srcb->p_free;
  p_srcb->p_free += len;
  p_srcb->free_byte = (UINT16)(p_srcb->free_byte - len);
  return p;
}

// Prepares a new discovery: drops the old cache, takes the work list and a first node buffer, and
// sets the counters back. From here on the presence of p_srvc_list makes bta_gattc_query_cache
// refuse the cache.
tBTA_GATT_STATUS bta_gattc_init_cache(tBTA_GATTC_SERV *p_srvc_cb) {
  tBTA_GATT_STATUS status = BTA_GATT_OK;
  GKI_sched_lock();
  bta_gattc_free_cache(p_srvc_cb);
  // One array serves two purposes: entries 0 to total_srvc - 1 are the services, and the entries
  // behind them hold the characteristics of the service being explored, overwritten for each
  // service.
  p_srvc_cb->p_srvc_list = (tBTA_GATTC_ATTR_REC *)GKI_getbuf(
      (UINT16)(BTA_GATTC_MAX_CACHE_CHAR * sizeof(tBTA_GATTC_ATTR_REC)));
  if (p_srvc_cb->p_srvc_list == NULL || !bta_gattc_alloc_cache_buf(p_srvc_cb)) {
    APPL_TRACE_DEBUG("No resources: GKI buffer allocation failed.");
    status = BTA_GATT_NO_RESOURCES;
  } else {
    memset(p_srvc_cb->p_srvc_list, 0, BTA_GATTC_MAX_CACHE_CHAR * sizeof(tBTA_GATTC_ATTR_REC));
  }
  p_srvc_cb->total_srvc = 0;
  p_srvc_cb->cur_srvc_idx = 0;
  p_srvc_cb->cur_char_idx = 0;
  p_srvc_cb->next_avail_idx = 0;
  p_srvc_cb->total_char = 0;
  GKI_sched_unlock();
  return status;
}

// Gives the number of UUID bytes a node stores. Anything that is not a 16-bit UUID counts as 128
// bits, and bta_gattc_rebuild_cache refuses stored records of other lengths before they get here.
static UINT8 bta_gattc_uuid_bytes(const tBT_UUID *p_uuid) {
  return p_uuid->len == LEN_UUID_16 ? LEN_UUID_16 : LEN_UUID_128;
}

// Turns the bytes kept behind a node back into a full tBT_UUID for the compare functions. The
// structure is zeroed first, so a 2-byte UUID leaves no stray bytes in the rest of the union.
static void bta_gattc_node_uuid(const tBTA_GATTC_CACHE_ATTR *p_attr, tBT_UUID *p_uuid) {
  memset(p_uuid, 0, sizeof(*p_uuid));
  p_uuid->len = p_attr->uuid_len;
  memcpy(&p_uuid->uu, p_attr->p_uuid, p_attr->uuid_len);
}

/* Adds a service node; it becomes the current service. */
static tBTA_GATT_STATUS bta_gattc_add_srvc_to_cache(tBTA_GATTC_SERV *p_srvc_cb, UINT16 s_handle,
                                                    UINT16 e_handle, tBT_UUID *p_uuid,
                                                    BOOLEAN is_primary, UINT8 srvc_inst) {
  // The lock spans both the carving and the linking, and the node is filled before it is linked,
  // so a query from the server task never meets a half-built node.
  GKI_sched_lock();
  tBTA_GATTC_CACHE *p_new =
      (tBTA_GATTC_CACHE *)bta_gattc_alloc_node(p_srvc_cb, sizeof(tBTA_GATTC_CACHE));
  if (p_new == NULL) {
    GKI_sched_unlock();
    return BTA_GATT_NO_RESOURCES;
  }
  memset(p_new, 0, sizeof(*p_new));
  p_new->service_uuid.id.uuid = *p_uuid;
  p_new->service_uuid.id.inst_id = srvc_inst;
  p_new->service_uuid.is_primary = is_primary;
  p_new->s_handle = s_handle;
  p_new->e_handle = e_handle;
  // p_cur_srvc is both the tail of the service list and the service that following attributes are
  // added to. Services and attributes must therefore be added in turn: a service, then everything
  // that belongs to it.
  if (p_srvc_cb->p_cur_srvc != NULL)
    p_srvc_cb->p_cur_srvc->p_next = p_new;
  else
    p_srvc_cb->p_srvc_cache = p_new;
  p_srvc_cb->p_cur_srvc = p_new;
  GKI_sched_unlock();
  return BTA_GATT_OK;
}

// Appends an included service, characteristic or descriptor to the current service. The two ways
// of running out differ: too many descriptors gives BTA_GATT_DB_FULL and leaves the discovery
// running without that descriptor, while a node that cannot be allocated also takes away the work
// list, which ends the exploration.
static tBTA_GATT_STATUS bta_gattc_add_attr_to_cache(tBTA_GATTC_SERV *p_srvc_cb, UINT16 handle,
                                                    tBT_UUID *p_uuid, UINT8 property,
                                                    tBTA_GATTC_ATTR_TYPE type) {
  if (p_srvc_cb->p_cur_srvc == NULL) {
    APPL_TRACE_ERROR("Illegal action to add char/descr/incl srvc before adding a service!");
    return BTA_GATT_WRONG_STATE;
  }
  if (type == BTA_GATTC_ATTR_TYPE_CHAR_DESCR &&
      p_srvc_cb->total_descr >= BTA_GATTC_MAX_CACHE_DESCR) {
    APPL_TRACE_ERROR("descr not added, no resources");
    return BTA_GATT_DB_FULL;
  }
  UINT8 uuid_len = bta_gattc_uuid_bytes(p_uuid);
  GKI_sched_lock();
  tBTA_GATTC_CACHE_ATTR *p_attr = (tBTA_GATTC_CACHE_ATTR *)bta_gattc_alloc_node(
      p_srvc_cb, (UINT16)(sizeof(tBTA_GATTC_CACHE_ATTR) + uuid_len));
  if (p_attr == NULL) {
    // The missing list is the signal to the discovery callbacks: bta_gattc_disc_res_cback drops
    // further results and bta_gattc_disc_cmpl_cback goes straight to saving. With free_byte at 0,
    // no smaller node is later fitted into the rest of this buffer.
    utl_freebuf((void **)&p_srvc_cb->p_srvc_list);
    p_srvc_cb->free_byte = 0;
    GKI_sched_unlock();
    return BTA_GATT_NO_RESOURCES;
  }
  memset(p_attr, 0, sizeof(*p_attr));
  // The UUID bytes follow the node directly, which is why the allocation above added uuid_len.
  p_attr->p_uuid = (UINT8 *)(p_attr + 1);
  p_attr->uuid_len = uuid_len;
  memcpy(p_attr->p_uuid, &p_uuid->uu, uuid_len);
  p_attr->attr_handle = handle;
  p_attr->attr_type = type;
  p_attr->property = property;
  tBTA_GATTC_CACHE *p_srvc = p_srvc_cb->p_cur_srvc;
  /* Instance numbers count earlier attributes of the same kind and UUID: characteristics in
   * the service, descriptors under the current characteristic. */
  if (type != BTA_GATTC_ATTR_TYPE_INCL_SRVC) {
    // The new node is not linked yet, so it does not count itself. Two characteristics with UUID
    // 0x2A19 in one service get 0 and 1; a third with another UUID gets 0 again. For a descriptor
    // the scan starts at the current characteristic, so the numbering begins anew under each one.
    // Included services keep 0.
    tBTA_GATTC_CACHE_ATTR *p_scan =
        type == BTA_GATTC_ATTR_TYPE_CHAR ? p_srvc->p_attr : p_srvc->p_cur_char;
    for (; p_scan != NULL; p_scan = p_scan->p_next) {
      tBT_UUID u;
      bta_gattc_node_uuid(p_scan, &u);
      if (p_scan->attr_type == type && bta_gattc_uuid_compare(&u, p_uuid, TRUE))
        p_attr->inst_id++;
    }
  }
  // Descriptors added from now on belong to this characteristic, until the next one takes its
  // place.
  if (type == BTA_GATTC_ATTR_TYPE_CHAR)
    p_srvc->p_cur_char = p_attr;
  else if (type == BTA_GATTC_ATTR_TYPE_CHAR_DESCR)
    p_srvc_cb->total_descr++;
  // Appending at the tail keeps the discovery order. Nothing else records which characteristic a
  // descriptor belongs to, so a different order would break the lookups and queries.
  if (p_srvc->p_attr == NULL)
    p_srvc->p_attr = p_attr;
  else
    p_srvc->p_last_attr->p_next = p_attr;
  p_srvc->p_last_attr = p_attr;
  GKI_sched_unlock();
  return BTA_GATT_OK;
}

/* ---- Discovery list ---- */

static tBTA_GATT_STATUS bta_gattc_add_srvc_to_list(tBTA_GATTC_SERV *p_srvc_cb, UINT16 s_handle,
                                                   UINT16 e_handle, tBT_UUID uuid,
                                                   BOOLEAN is_primary) {
  // BTA_GATTC_MAX_CACHE_CHAR limits services and characteristics together, as they share the
  // array. The entry is written at next_avail_idx, which must equal total_srvc at this point for
  // the services to stay contiguous; bta_gattc_explore_srvc sets it so before it looks for
  // included services.
  if (p_srvc_cb->p_srvc_list == NULL || p_srvc_cb->next_avail_idx >= BTA_GATTC_MAX_CACHE_CHAR) {
    APPL_TRACE_ERROR("service not added, no resources or wrong state");
    return BTA_GATT_DB_FULL;
  }
  // The instance number is the count of services with the same UUID already listed: the second
  // service of a kind gets 1.
  UINT8 inst = 0;
  for (UINT8 i = 0; i < p_srvc_cb->total_srvc; i++)
    if (bta_gattc_uuid_compare(&p_srvc_cb->p_srvc_list[i].uuid, &uuid, TRUE))
      inst++;
  tBTA_GATTC_ATTR_REC *p_rec = &p_srvc_cb->p_srvc_list[p_srvc_cb->next_avail_idx];
  memset(p_rec, 0, sizeof(*p_rec));
  p_rec->s_handle = s_handle;
  p_rec->e_handle = e_handle;
  p_rec->is_primary = is_primary;
  p_rec->srvc_inst_id = inst;
  p_rec->uuid = uuid;
  p_srvc_cb->total_srvc++;
  p_srvc_cb->next_avail_idx++;
  return BTA_GATT_OK;
}

// Lists a characteristic of the current service with the range from its value handle to the last
// handle it may own. That end is known only when the next declaration arrives, so it is first set
// to the end of the service and shortened later.
static tBTA_GATT_STATUS bta_gattc_add_char_to_list(tBTA_GATTC_SERV *p_srvc_cb, UINT16 decl_handle,
                                                   UINT16 value_handle, tBT_UUID uuid,
                                                   UINT8 property) {
  if (p_srvc_cb->p_srvc_list == NULL) {
    APPL_TRACE_ERROR("No service available, unexpected char discovery result");
    return BTA_GATT_INTERNAL_ERROR;
  }
  if (p_srvc_cb->next_avail_idx >= BTA_GATTC_MAX_CACHE_CHAR) {
    APPL_TRACE_ERROR("char not added, no resources");
    return BTA_GATT_DB_FULL;
  }
  tBTA_GATTC_ATTR_REC *p_rec = &p_srvc_cb->p_srvc_list[p_srvc_cb->next_avail_idx];
  // Take a service ending at 0x001F. A declaration at 0x0012 with its value at 0x0013 is listed as
  // 0x0013 to 0x001F. The next declaration, at 0x0016, cuts that to 0x0013 to 0x0015. The test
  // against cur_char_idx keeps the first characteristic from shortening the last service entry,
  // which sits right before it.
  if (p_srvc_cb->next_avail_idx > p_srvc_cb->cur_char_idx)
    p_srvc_cb->p_srvc_list[p_srvc_cb->next_avail_idx - 1].e_handle = (UINT16)(decl_handle - 1);
  memset(p_rec, 0, sizeof(*p_rec));
  p_rec->s_handle = value_handle;
  p_rec->e_handle = p_srvc_cb->p_srvc_list[p_srvc_cb->cur_srvc_idx].e_handle;
  p_rec->uuid = uuid;
  p_rec->property = property;
  p_srvc_cb->next_avail_idx++;
  p_srvc_cb->total_char++;
  return BTA_GATT_OK;
}

/* ---- Discovery ---- */

/* Every block of the server waits while its cache is loaded, discovered or saved. */
void bta_gattc_set_discover_st(tBTA_GATTC_SERV *p_srcb) {
  // The queries read the state from another task, so the change is made under the lock; from then
  // on they answer BTA_GATT_BUSY. The status is cleared so that an earlier failure does not end
  // the new work at its first completion.
  GKI_sched_lock();
  for (auto &clcb : bta_gattc_cb.clcb) {
    if (clcb.in_use && clcb.p_srcb == p_srcb) {
      clcb.status = BTA_GATT_OK;
      clcb.state = BTA_GATTC_DISCOVER_ST;
    }
  }
  GKI_sched_unlock();
}

/* Ends the work on the server's cache for every block of it, with a status. */
void bta_gattc_reset_discover_st(tBTA_GATTC_SERV *p_srcb, tBTA_GATT_STATUS status) {
  // Blocks that share the server wait for the same cache, so each one gets the completion event,
  // not just the block whose connection did the work.
  for (auto &clcb : bta_gattc_cb.clcb) {
    if (clcb.in_use && clcb.p_srcb == p_srcb) {
      clcb.status = status;
      bta_gattc_sm_execute(&clcb, BTA_GATTC_DISCOVER_CMPL_EVT, NULL);
    }
  }
}

// Starts the search for services and returns without waiting for results. BR/EDR takes the SDP
// path; otherwise the GATT procedure covers all handles from 0x0001 to 0xFFFF, 0 being no valid
// attribute handle. A return other than BTA_GATT_OK means that nothing was started.
tBTA_GATT_STATUS bta_gattc_discover_pri_service(UINT16 conn_id, tBTA_GATTC_SERV *p_server_cb,
                                                UINT8 disc_type) {
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL)
    return BTA_GATT_ERROR;
  if (p_clcb->transport == BT_TRANSPORT_BR_EDR)
    return bta_gattc_sdp_service_disc(conn_id, p_server_cb);
  tGATT_DISC_PARAM param;
  memset(&param, 0, sizeof(param));
  param.s_handle = 0x0001;
  param.e_handle = 0xFFFF;
  return GATTC_Discover(conn_id, disc_type, &param);
}

static tBTA_GATT_STATUS bta_gattc_discover_procedure(UINT16 conn_id, tBTA_GATTC_SERV *p_srcb,
                                                     UINT8 disc_type, UINT16 s_handle,
                                                     UINT16 e_handle) {
  tGATT_DISC_PARAM param;
  memset(&param, 0, sizeof(param));
  param.s_handle = s_handle;
  param.e_handle = e_handle;
  return GATTC_Discover(conn_id, disc_type, &param);
}

/* Traces the cache as discovered. */
static void bta_gattc_display_cache_server(tBTA_GATTC_CACHE *p_cache) {
  APPL_TRACE_ERROR("<================Start Server Cache =============>");
  for (UINT8 i = 0; p_cache != NULL; p_cache = p_cache->p_next, i++) {
    APPL_TRACE_ERROR("Service[%d]: handle[%d ~ %d] %s[0x%04x] inst[%d]", i, p_cache->s_handle,
                     p_cache->e_handle,
                     p_cache->service_uuid.id.uuid.len == LEN_UUID_16 ? "uuid16" : "uuid128",
                     p_cache->service_uuid.id.uuid.uu.uuid16, p_cache->service_uuid.id.inst_id);
    for (tBTA_GATTC_CACHE_ATTR *p_attr = p_cache->p_attr; p_attr; p_attr = p_attr->p_next) {
      // Joins the first two stored bytes, low byte first: 0x19 and 0x2A print as 0x2A19. For a
      // 128-bit UUID the trace thus shows just those two bytes.
      UINT16 uuid16 = (UINT16)(p_attr->p_uuid[0] | (p_attr->p_uuid[1] << 8));
      APPL_TRACE_ERROR("\t Attr[0x%04x] handle[%d] uuid[0x%04x] inst[%d] type[%s] prop[0x%1x]",
                       uuid16, p_attr->attr_handle, uuid16, p_attr->inst_id,
                       bta_gattc_attr_type[p_attr->attr_type % 3], p_attr->property);
    }
  }
  APPL_TRACE_ERROR("<================End Server Cache =============>");
}

/* The exploration is over: the cache as it stands is handed out to be stored. */
static void bta_gattc_explore_end(UINT16 conn_id, tBTA_GATTC_SERV *p_srvc_cb) {
  APPL_TRACE_DEBUG("No More Service found");
  bta_gattc_display_cache_server(p_srvc_cb->p_srvc_cache);
  // The state has to be set before the store is opened, since bta_gattc_ci_open decides by it
  // whether the answer concerns a save or a load. attr_index starts at 0 as the count of nodes
  // already handed out, and TRUE asks for the store to be opened for saving.
  p_srvc_cb->state = BTA_GATTC_SERV_SAVE;
  p_srvc_cb->attr_index = 0;
  bta_gattc_co_cache_open(p_srvc_cb->server_bda, BTA_GATTC_CI_CACHE_OPEN_EVT, conn_id, TRUE);
}

/* Descriptor discovery of the current characteristic, or its end at once when the range is
 * empty or the procedure cannot start. */
static void bta_gattc_start_disc_char_dscp(UINT16 conn_id, tBTA_GATTC_SERV *p_srvc_cb) {
  // The characteristic node must be added before the procedure starts, because the descriptors
  // found are attached to whatever characteristic is current then.
  tBTA_GATTC_ATTR_REC *p_rec = &p_srvc_cb->p_srvc_list[p_srvc_cb->cur_char_idx];
  UINT16 s_handle = p_rec->s_handle, e_handle = p_rec->e_handle;
  /* No room for the node: the discovery ends as when a service node cannot be had. */
  if (bta_gattc_add_attr_to_cache(p_srvc_cb, s_handle, &p_rec->uuid, p_rec->property,
                                  BTA_GATTC_ATTR_TYPE_CHAR) != BTA_GATT_OK) {
    bta_gattc_explore_end(conn_id, p_srvc_cb);
    return;
  }
  // The search begins behind the value handle: a range of 0x0013 to 0x0015 is searched from 0x0014
  // to 0x0015. A value at 0x0017 that is also the end of its range leaves nothing to search, and
  // the completion is called directly. Characteristics without descriptors are thus passed by
  // mutual calls between the two functions, with no event in between.
  if (s_handle < e_handle &&
      bta_gattc_discover_procedure(conn_id, p_srvc_cb, GATT_DISC_CHAR_DSCPT, (UINT16)(s_handle + 1),
                                   e_handle) == GATT_SUCCESS)
    return;
  bta_gattc_char_dscpt_disc_cmpl(conn_id, p_srvc_cb);
}

static void bta_gattc_char_dscpt_disc_cmpl(UINT16 conn_id, tBTA_GATTC_SERV *p_srvc_cb) {
  // total_char counts up while characteristics are discovered and down here, as the number not yet
  // finished. With 2 found, the first call leaves 1 and moves on to the next characteristic, the
  // second leaves 0 and moves on to the next service. The test keeps the counter from wrapping
  // below zero.
  if (p_srvc_cb->total_char > 0)
    p_srvc_cb->total_char--;
  if (p_srvc_cb->total_char == 0) {
    APPL_TRACE_DEBUG("all char has been explored");
    p_srvc_cb->cur_srvc_idx++;
    bta_gattc_explore_srvc(conn_id, p_srvc_cb);
  } else {
    p_srvc_cb->cur_char_idx++;
    bta_gattc_start_disc_char_dscp(conn_id, p_srvc_cb);
  }
}

static void bta_gattc_char_disc_cmpl(UINT16 conn_id, tBTA_GATTC_SERV *p_srvc_cb) {
  // A service without characteristics is complete, and the exploration goes on with the next one.
  if (p_srvc_cb->total_char == 0) {
    p_srvc_cb->cur_srvc_idx++;
    bta_gattc_explore_srvc(conn_id, p_srvc_cb);
  } else {
    bta_gattc_start_disc_char_dscp(conn_id, p_srvc_cb);
  }
}

static void bta_gattc_start_disc_char(UINT16 conn_id, tBTA_GATTC_SERV *p_srvc_cb) {
  tBTA_GATTC_ATTR_REC *p_srvc = &p_srvc_cb->p_srvc_list[p_srvc_cb->cur_srvc_idx];
  // The indices are set again because the search for included services may have appended entries
  // and raised total_srvc. Characteristics must start behind the last service, overwriting those
  // of the service explored before.
  p_srvc_cb->total_char = 0;
  p_srvc_cb->cur_char_idx = p_srvc_cb->total_srvc;
  p_srvc_cb->next_avail_idx = p_srvc_cb->total_srvc;
  /* A procedure that cannot start leaves the service without characteristics. */
  if (bta_gattc_discover_procedure(conn_id, p_srvc_cb, GATT_DISC_CHAR, p_srvc->s_handle,
                                   p_srvc->e_handle) != GATT_SUCCESS)
    bta_gattc_char_disc_cmpl(conn_id, p_srvc_cb);
}

// Takes the next service from the list, adds its node and starts the search for its included
// services; the completion callbacks carry it from there and come back here when it is done.
// Without a connection block it simply stops, and without a work list it ends the exploration with
// what the cache holds.
static void bta_gattc_explore_srvc(UINT16 conn_id, tBTA_GATTC_SERV *p_srvc_cb) {
  if (bta_gattc_find_clcb_by_conn_id(conn_id) == NULL)
    return;
  if (p_srvc_cb->p_srvc_list == NULL) {
    bta_gattc_explore_end(conn_id, p_srvc_cb);
    return;
  }
  p_srvc_cb->cur_char_idx = p_srvc_cb->next_avail_idx = p_srvc_cb->total_srvc;
  // The loop goes round again only for entries that are skipped; otherwise it starts one service
  // and returns. total_srvc may have grown since the last call: with 3 services and a new included
  // one found in the first, index 3 is explored as well once the others are done.
  while (p_srvc_cb->cur_srvc_idx < p_srvc_cb->total_srvc) {
    tBTA_GATTC_ATTR_REC *p_rec = &p_srvc_cb->p_srvc_list[p_srvc_cb->cur_srvc_idx];
    /* A service whose range is upside down is left out. */
    if (p_rec->e_handle < p_rec->s_handle) {
      p_srvc_cb->cur_srvc_idx++;
      continue;
    }
    if (bta_gattc_add_srvc_to_cache(p_srvc_cb, p_rec->s_handle, p_rec->e_handle, &p_rec->uuid,
                                    p_rec->is_primary, p_rec->srvc_inst_id) != BTA_GATT_OK) {
      /* No room for the node: the cache is kept as far as it got. */
      GKI_sched_lock();
      utl_freebuf((void **)&p_srvc_cb->p_srvc_list);
      GKI_sched_unlock();
      break;
    }
    // Included services come first, so that those not yet listed are appended while the space
    // behind the services is still free. If the search cannot start, the service goes on with its
    // characteristics.
    if (bta_gattc_discover_procedure(conn_id, p_srvc_cb, GATT_DISC_INC_SRVC, p_rec->s_handle,
                                     p_rec->e_handle) != GATT_SUCCESS)
      bta_gattc_start_disc_char(conn_id, p_srvc_cb);
    return;
  }
  bta_gattc_explore_end(conn_id, p_srvc_cb);
}

// Stores one result of the running procedure, services and characteristics in the work list,
// included services and descriptors directly as nodes. It starts nothing; the next step waits for
// bta_gattc_disc_cmpl_cback.
void bta_gattc_disc_res_cback(UINT16 conn_id, tGATT_DISC_TYPE disc_type, tGATT_DISC_RES *p_data) {
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  tBTA_GATTC_SERV *p_srvc_cb = p_clcb ? p_clcb->p_srcb : NULL;
  /* After a node could not be had the list is gone and the rest of the procedure is ignored. */
  if (p_srvc_cb == NULL || p_clcb->state != BTA_GATTC_DISCOVER_ST || p_data == NULL ||
      p_srvc_cb->p_srvc_list == NULL)
    return;
  switch (disc_type) {
    case GATT_DISC_SRVC_ALL:
      bta_gattc_add_srvc_to_list(p_srvc_cb, p_data->group_value.s_handle,
                                 p_data->group_value.e_handle, p_data->group_value.service_type,
                                 TRUE);
      break;
    case GATT_DISC_SRVC_BY_UUID:
      bta_gattc_add_srvc_to_list(p_srvc_cb, p_data->group_value.s_handle,
                                 p_data->group_value.e_handle, p_data->group_value.service_type,
                                 TRUE);
      break;
    case GATT_DISC_INC_SRVC: {
      tGATT_INCL_SRVC *p_inc = &p_data->incl_service;
      // known tells whether the included service was already in the work list. It is kept in the
      // property field of the node, where bta_gattc_incl_query later reads it as is_primary. It
      // stays 1 when the reported handles are invalid, and then no service is listed.
      UINT8 known = 1;
      if (p_inc->s_handle == 0 || p_inc->e_handle == 0) {
        APPL_TRACE_ERROR("invalid included service handle: [0x%04x ~ 0x%04x]", p_inc->s_handle,
                         p_inc->e_handle);
      } else if (p_srvc_cb->p_srvc_list != NULL) {
        known = 0;
        for (UINT8 i = 0; i < p_srvc_cb->total_srvc; i++) {
          // Either end of the range is enough for a match, so a service is not listed twice when
          // the other handle differs.
          if (p_srvc_cb->p_srvc_list[i].s_handle == p_inc->s_handle ||
              p_srvc_cb->p_srvc_list[i].e_handle == p_inc->e_handle) {
            known = 1;
            break;
          }
        }
        // A service seen for the first time through an inclusion was not among the primary
        // services, so it is listed with is_primary FALSE and explored later like the others.
        if (!known)
          bta_gattc_add_srvc_to_list(p_srvc_cb, p_inc->s_handle, p_inc->e_handle,
                                     p_inc->service_type, FALSE);
      }
      bta_gattc_add_attr_to_cache(p_srvc_cb, p_inc->handle, &p_inc->service_type, known,
                                  BTA_GATTC_ATTR_TYPE_INCL_SRVC);
      break;
    }
    case GATT_DISC_CHAR:
      bta_gattc_add_char_to_list(p_srvc_cb, p_data->dclr_value.handle,
                                 p_data->dclr_value.val_handle, p_data->dclr_value.char_uuid,
                                 p_data->dclr_value.char_prop);
      break;
    case GATT_DISC_CHAR_DSCPT:
      // A descriptor has no property bits, hence the 0. If the limit on descriptors is reached,
      // the result is dropped and the discovery carries on.
      bta_gattc_add_attr_to_cache(p_srvc_cb, p_data->char_descr_info.handle,
                                  &p_data->char_descr_info.type, 0, BTA_GATTC_ATTR_TYPE_CHAR_DESCR);
      break;
    default:
      break;
  }
}

// Drives the discovery forward: each finished procedure starts the next, from services to included
// services, characteristics and descriptors, then to the next service. A completion that arrives
// when the block is no longer in the discovery state is ignored.
void bta_gattc_disc_cmpl_cback(UINT16 conn_id, tGATT_DISC_TYPE disc_type, tGATT_STATUS status) {
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  tBTA_GATTC_SERV *p_srvc_cb = p_clcb ? p_clcb->p_srcb : NULL;
  if (p_srvc_cb == NULL || p_clcb->state != BTA_GATTC_DISCOVER_ST)
    return;
  if (disc_type < GATT_DISC_SRVC_ALL || disc_type > GATT_DISC_CHAR_DSCPT)
    return;
  // A failure recorded earlier in the block ends the discovery even if this procedure went well,
  // and the earlier status is kept over a newer one. The blocks sharing the server all finish with
  // it, and nothing is handed out to be stored.
  if (status != GATT_SUCCESS || p_clcb->status != BTA_GATT_OK) {
    if (p_clcb->status == BTA_GATT_OK)
      p_clcb->status = status;
    bta_gattc_reset_discover_st(p_srvc_cb, p_clcb->status);
    return;
  }
  /* An attribute node could not be had: the exploration ends with the cache as it stands. */
  if (p_srvc_cb->p_srvc_list == NULL) {
    bta_gattc_explore_end(conn_id, p_srvc_cb);
    return;
  }
  switch (disc_type) {
    case GATT_DISC_SRVC_ALL:
    case GATT_DISC_SRVC_BY_UUID:
      bta_gattc_explore_srvc(conn_id, p_srvc_cb);
      break;
    case GATT_DISC_INC_SRVC:
      bta_gattc_start_disc_char(conn_id, p_srvc_cb);
      break;
    case GATT_DISC_CHAR:
      bta_gattc_char_disc_cmpl(conn_id, p_srvc_cb);
      break;
    case GATT_DISC_CHAR_DSCPT:
      bta_gattc_char_dscpt_disc_cmpl(conn_id, p_srvc_cb);
      break;
  }
}

/* ---- BR/EDR service list from SDP ---- */

static void bta_gattc_sdp_callback(UINT16 sdp_status) {
  tSDP_DISCOVERY_DB *p_db = bta_gattc_cb.p_sdp_db;
  UINT16 conn_id = bta_gattc_cb.sdp_conn_id;
  tBTA_GATTC_CLCB *p_clcb = conn_id ? bta_gattc_find_clcb_by_conn_id(conn_id) : NULL;
  tBTA_GATTC_SERV *p_srvc_cb = p_clcb ? p_clcb->p_srcb : NULL;
  // The globals are cleared before anything else runs, since a non-NULL p_sdp_db is what makes
  // other discoveries wait. The local p_db keeps the buffer until the records have been read.
  bta_gattc_cb.p_sdp_db = NULL;
  bta_gattc_cb.sdp_conn_id = 0;
  if (p_srvc_cb == NULL || p_clcb->state != BTA_GATTC_DISCOVER_ST) {
    APPL_TRACE_ERROR("GATT service discovery is done on unknown connection");
  } else {
    // A full database still holds the records that fitted, so they are used as after a success.
    if ((sdp_status == SDP_SUCCESS || sdp_status == SDP_DB_FULL) && p_db != NULL) {
      tSDP_DISC_REC *p_sdp_rec = NULL;
      while ((p_sdp_rec = SDP_FindServiceInDb(p_db, 0, p_sdp_rec)) != NULL) {
        tBT_UUID service_uuid;
        tSDP_PROTOCOL_ELEM pe;
        memset(&service_uuid, 0, sizeof(service_uuid));
        memset(&pe, 0, sizeof(pe));
        // A record must name both a service UUID and the ATT protocol; others do not describe a
        // GATT service.
        if (!SDP_FindServiceUUIDInRec(p_sdp_rec, &service_uuid) ||
            !SDP_FindProtocolListElemInRec(p_sdp_rec, BTA_GATTC_UUID_PROTOCOL_ATT, &pe))
          continue;
        // The two parameters of the ATT protocol element are the first and last handle of the
        // service. With 0x0001 and 0x0005 the service is listed with that range; if the second is
        // missing, the end becomes 0 and the record is refused below.
        UINT16 start_handle = pe.num_params >= 1 ? pe.params[0] : 0;
        UINT16 end_handle = pe.num_params >= 2 ? pe.params[1] : 0;
        APPL_TRACE_EVENT("Found ATT service [0x%04x] handle[0x%04x ~ 0x%04x]",
                         service_uuid.uu.uuid16, start_handle, end_handle);
        if (start_handle != 0 && end_handle != 0)
          bta_gattc_add_srvc_to_list(p_srvc_cb, start_handle, end_handle, service_uuid, TRUE);
        else
          APPL_TRACE_ERROR("invalid start_handle = %d end_handle = %d", start_handle, end_handle);
      }
    }
    // Runs even if the search failed or found nothing: with no service listed the exploration ends
    // at once with an empty cache.
    bta_gattc_explore_srvc(conn_id, p_srvc_cb);
  }
  // The records point into this buffer, so it can go only after the loop above has finished with
  // them.
  utl_freebuf((void **)&p_db);
  /* A BR/EDR discovery that waited for this search starts its own now. */
  for (auto &srcb : bta_gattc_cb.known_server) {
    if (!srcb.in_use || !srcb.sdp_wait)
      continue;
    // Cleared before the new attempt, because bta_gattc_sdp_service_disc sets it again if it finds
    // a search in progress.
    srcb.sdp_wait = FALSE;
    for (auto &clcb : bta_gattc_cb.clcb) {
      // The search needs a connection id, taken from the block marked as running the discovery for
      // this server.
      if (clcb.in_use && clcb.p_srcb == &srcb && clcb.disc_active) {
        if (bta_gattc_sdp_service_disc(clcb.bta_conn_id, &srcb) != BTA_GATT_OK)
          bta_gattc_reset_discover_st(&srcb, BTA_GATT_ERROR);
        break;
      }
    }
    // Only one waiting server is served per callback, as there is room for one search; the end of
    // that search looks for the next.
    break;
  }
}

static tBTA_GATT_STATUS bta_gattc_sdp_service_disc(UINT16 conn_id, tBTA_GATTC_SERV *p_server_cb) {
  /* One SDP search at a time: a second discovery waits for the first to end. */
  if (bta_gattc_cb.p_sdp_db != NULL) {
    p_server_cb->sdp_wait = TRUE;
    return BTA_GATT_OK;
  }
  tSDP_DISCOVERY_DB *p_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(BTA_GATTC_SDP_DB_SIZE);
  if (p_db == NULL)
    return BTA_GATT_ERROR;
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = BTA_GATTC_UUID_PROTOCOL_ATT;
  // These are the two attributes the callback reads from each record, the service UUID and the
  // handle range in the protocol list.
  UINT16 attr_list[2] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST};
  SDP_InitDiscoveryDb(p_db, BTA_GATTC_SDP_DB_SIZE, 1, &uuid, 2, attr_list);
  // The globals are set only after the request is accepted. On refusal the buffer is freed here,
  // and p_sdp_db stays NULL, so later discoveries do not wait for a search that never ran.
  if (!SDP_ServiceSearchAttributeRequest(p_server_cb->server_bda, p_db, bta_gattc_sdp_callback)) {
    GKI_freebuf(p_db);
    return BTA_GATT_ERROR;
  }
  bta_gattc_cb.p_sdp_db = p_db;
  bta_gattc_cb.sdp_conn_id = conn_id;
  return BTA_GATT_OK;
}

/* ---- Identifiers and handles ---- */

UINT16 bta_gattc_id2handle(tBTA_GATTC_SERV *p_srcb, tBTA_GATT_SRVC_ID *p_service_id,
                           tBTA_GATT_ID *p_char_id, tBTA_GATT_ID *p_descr_uuid) {
  if (p_srcb == NULL || p_service_id == NULL || p_char_id == NULL)
    return 0;
  for (tBTA_GATTC_CACHE *p_cache = p_srcb->p_srvc_cache; p_cache; p_cache = p_cache->p_next) {
    if (!bta_gattc_srvcid_compare(p_service_id, &p_cache->service_uuid))
      continue;
    BOOLEAN char_map = FALSE;
    for (tBTA_GATTC_CACHE_ATTR *p_attr = p_cache->p_attr; p_attr; p_attr = p_attr->p_next) {
      tBT_UUID u;
      bta_gattc_node_uuid(p_attr, &u);
      // The walk has two phases. Until char_map is set it looks for the characteristic by UUID and
      // instance; afterwards the nodes that follow are its descriptors. With a characteristic, its
      // descriptor 0x2902 at 0x0014 and then another characteristic, asking for 0x2902 gives
      // 0x0014, while asking for 0x2901 meets the next characteristic and gives 0.
      if (!char_map) {
        if (p_attr->attr_type != BTA_GATTC_ATTR_TYPE_INCL_SRVC &&
            bta_gattc_uuid_compare(&p_char_id->uuid, &u, TRUE) &&
            p_attr->inst_id == p_char_id->inst_id) {
          if (p_descr_uuid == NULL)
            return p_attr->attr_handle;
          char_map = TRUE;
        }
      } else {
        if (p_attr->attr_type != BTA_GATTC_ATTR_TYPE_CHAR_DESCR) {
          APPL_TRACE_DEBUG("no matching descriptor found!! start of next characteristic");
          return 0;
        }
        if (bta_gattc_uuid_compare(&p_descr_uuid->uuid, &u, TRUE) &&
            p_attr->inst_id == p_descr_uuid->inst_id)
          return p_attr->attr_handle;
      }
    }
  }
  return 0;
}

// The reverse of bta_gattc_id2handle. The outputs are zeroed first, so what is filled in tells the
// kind of attribute: the service alone for its start handle, service and characteristic for a
// value handle, all three for a descriptor. With FALSE all of them stay zero. Characteristics are
// found by value handle, since the cache does not keep the declaration handle.
BOOLEAN bta_gattc_handle2id(tBTA_GATTC_SERV *p_srcb, UINT16 handle, tBTA_GATT_SRVC_ID *p_service_id,
                            tBTA_GATT_ID *p_char_id, tBTA_GATT_ID *p_descr_type) {
  memset(p_service_id, 0, sizeof(*p_service_id));
  memset(p_char_id, 0, sizeof(*p_char_id));
  memset(p_descr_type, 0, sizeof(*p_descr_type));
  if (p_srcb == NULL)
    return FALSE;
  for (tBTA_GATTC_CACHE *p_cache = p_srcb->p_srvc_cache; p_cache; p_cache = p_cache->p_next) {
    if (p_cache->s_handle == handle) {
      *p_service_id = p_cache->service_uuid;
      return TRUE;
    }
    tBTA_GATTC_CACHE_ATTR *p_char = NULL;
    for (tBTA_GATTC_CACHE_ATTR *p_attr = p_cache->p_attr; p_attr; p_attr = p_attr->p_next) {
      // Remembers the last characteristic passed, which is the owner of any descriptor found after
      // it.
      if (p_attr->attr_type == BTA_GATTC_ATTR_TYPE_CHAR)
        p_char = p_attr;
      if (p_attr->attr_handle != handle)
        continue;
      *p_service_id = p_cache->service_uuid;
      if (p_attr->attr_type == BTA_GATTC_ATTR_TYPE_CHAR_DESCR) {
        bta_gattc_node_uuid(p_attr, &p_descr_type->uuid);
        p_descr_type->inst_id = p_attr->inst_id;
        if (p_char != NULL) {
          bta_gattc_node_uuid(p_char, &p_char_id->uuid);
          p_char_id->inst_id = p_char->inst_id;
        } else {
          APPL_TRACE_ERROR("descriptor does not belong to any chracteristic, error");
        }
      } else {
        // An included service also comes here, so its UUID is returned in p_char_id.
        bta_gattc_node_uuid(p_attr, &p_char_id->uuid);
        p_char_id->inst_id = p_attr->inst_id;
      }
      return TRUE;
    }
  }
  return FALSE;
}

/* ---- Queries ---- */

static tBTA_GATT_STATUS bta_gattc_find_record(tBTA_GATTC_SERV *p_srcb, UINT8 query_type,
                                              tBTA_GATT_SRVC_ID *p_srvc_id,
                                              tBTA_GATT_ID *p_start_rec, tBT_UUID *p_uuid_cond,
                                              tBTA_GATT_ID *p_output, void *p_param) {
  tBTA_GATTC_CACHE *p_cache = p_srcb->p_srvc_cache;
  for (; p_cache; p_cache = p_cache->p_next)
    if (bta_gattc_srvcid_compare(p_srvc_id, &p_cache->service_uuid))
      break;
  if (p_cache == NULL)
    return BTA_GATT_ERROR;
  BOOLEAN start_passed = p_start_rec == NULL;
  tBTA_GATT_ID *p_start_descr =
      query_type == BTA_GATTC_QUERY_DESCR ? (tBTA_GATT_ID *)p_param : NULL;
  BOOLEAN descr_passed = p_start_descr == NULL;
  for (tBTA_GATTC_CACHE_ATTR *p_attr = p_cache->p_attr; p_attr; p_attr = p_attr->p_next) {
    tBT_UUID u;
    bta_gattc_node_uuid(p_attr, &u);
    // Skips everything up to and including the start record. If that record is not in the service,
    // nothing matches and the result is an error.
    if (!start_passed) {
      BOOLEAN type_ok =
          p_attr->attr_type == query_type ||
          (query_type == BTA_GATTC_QUERY_DESCR && p_attr->attr_type == BTA_GATTC_ATTR_TYPE_CHAR);
      if (type_ok && p_attr->inst_id == p_start_rec->inst_id &&
          bta_gattc_uuid_compare(&p_start_rec->uuid, &u, FALSE))
        start_passed = TRUE;
      continue;
    }
    if (query_type == BTA_GATTC_QUERY_DESCR) {
      // The first node that is not a descriptor ends the characteristic, and with it the search;
      // going on would return descriptors of another one.
      if (p_attr->attr_type != BTA_GATTC_ATTR_TYPE_CHAR_DESCR)
        break;
      // When continuing, the start descriptor itself is skipped too, and the first candidate is
      // the one behind it.
      if (!descr_passed) {
        if (p_attr->inst_id == p_start_descr->inst_id &&
            bta_gattc_uuid_compare(&p_start_descr->uuid, &u, TRUE))
          descr_passed = TRUE;
        continue;
      }
      if (bta_gattc_uuid_compare(p_uuid_cond, &u, FALSE)) {
        p_output->uuid = u;
        p_output->inst_id = p_attr->inst_id;
        return BTA_GATT_OK;
      }
    } else if (p_attr->attr_type == query_type && bta_gattc_uuid_compare(p_uuid_cond, &u, FALSE)) {
      p_output->uuid = u;
      p_output->inst_id = p_attr->inst_id;
      if (p_param != NULL)
        *(UINT8 *)p_param = p_attr->property;
      return BTA_GATT_OK;
    }
  }
  APPL_TRACE_DEBUG("In the given service, can not find matching record");
  return BTA_GATT_ERROR;
}

// Runs in the caller's task and answers at once, without a message to the stack task. The lock is
// held from the lookup of the block to the end of the walk, since the stack task could otherwise
// free the nodes in between.
tBTA_GATT_STATUS bta_gattc_query_cache(UINT16 conn_id, UINT8 query_type,
                                       tBTA_GATT_SRVC_ID *p_srvc_id, tBTA_GATT_ID *p_start_rec,
                                       tBT_UUID *p_uuid_cond, tBTA_GATT_ID *p_output,
                                       void *p_param) {
  tBTA_GATT_STATUS status;
  GKI_sched_lock();
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL) {
    APPL_TRACE_ERROR("Unknown conn ID: %d", conn_id);
    status = BTA_GATT_ILLEGAL_PARAMETER;
  } else if (p_clcb->state != BTA_GATTC_CONN_ST) {
    APPL_TRACE_ERROR("server cache not available, CLCB state = %d", p_clcb->state);
    // BTA_GATT_BUSY is kept for a cache being loaded, discovered or saved, so a caller can tell a
    // temporary refusal from a missing connection state.
    status = p_clcb->state == BTA_GATTC_DISCOVER_ST ? BTA_GATT_BUSY : BTA_GATT_ERROR;
  } else if (p_clcb->p_srcb == NULL || p_clcb->p_srcb->p_srvc_cache == NULL ||
             p_clcb->p_srcb->p_srvc_list != NULL) {
    APPL_TRACE_ERROR("No server cache available");
    status = BTA_GATT_ERROR;
  } else {
    status = bta_gattc_find_record(p_clcb->p_srcb, query_type, p_srvc_id, p_start_rec, p_uuid_cond,
                                   p_output, p_param);
  }
  GKI_sched_unlock();
  return status;
}

/* The three kinds of query, each from the start of a service or after a start record. */
static tBTA_GATT_STATUS bta_gattc_char_query(UINT16 conn_id, tBTA_GATT_SRVC_ID *p_srvc_id,
                                             tBTA_GATT_ID *p_start, tBT_UUID *p_cond,
                                             tBTA_GATTC_CHAR_ID *p_result, UINT8 *p_property) {
  if (p_srvc_id == NULL || p_result == NULL)
    return BTA_GATT_ILLEGAL_PARAMETER;
  // The inputs are copied before the result is touched, so a caller that steps through a service
  // may pass the same structure as start and as result. On failure p_result is left as it was.
  tBTA_GATT_SRVC_ID srvc_id = *p_srvc_id;
  tBTA_GATT_ID start;
  if (p_start != NULL)
    start = *p_start;
  tBTA_GATT_STATUS status =
      bta_gattc_query_cache(conn_id, BTA_GATTC_QUERY_CHAR, &srvc_id, p_start ? &start : NULL,
                            p_cond, &p_result->char_id, p_property);
  if (status == BTA_GATT_OK)
    p_result->srvc_id = srvc_id;
  return status;
}

static tBTA_GATT_STATUS bta_gattc_descr_query(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id,
                                              tBTA_GATT_ID *p_start, tBT_UUID *p_cond,
                                              tBTA_GATTC_CHAR_DESCR_ID *p_result) {
  if (p_char_id == NULL || p_result == NULL)
    return BTA_GATT_ILLEGAL_PARAMETER;
  // Here the copies are essential: p_char_id and p_start may lie inside p_result, which is zeroed
  // below before the search reads them. Unlike the characteristic query, a failed one therefore
  // leaves the result cleared.
  tBTA_GATTC_CHAR_ID char_id = *p_char_id;
  tBTA_GATT_ID start;
  if (p_start != NULL)
    start = *p_start;
  memset(p_result, 0, sizeof(*p_result));
  // The characteristic goes in the place of the start record and the start descriptor in p_param,
  // as bta_gattc_find_record expects for this kind of query.
  tBTA_GATT_STATUS status =
      bta_gattc_query_cache(conn_id, BTA_GATTC_QUERY_DESCR, &char_id.srvc_id, &char_id.char_id,
                            p_cond, &p_result->descr_id, p_start ? &start : NULL);
  if (status == BTA_GATT_OK)
    p_result->char_id = char_id;
  return status;
}

static tBTA_GATT_STATUS bta_gattc_incl_query(UINT16 conn_id, tBTA_GATT_SRVC_ID *p_srvc_id,
                                             tBTA_GATT_ID *p_start, tBT_UUID *p_cond,
                                             tBTA_GATTC_INCL_SVC_ID *p_result) {
  if (p_srvc_id == NULL || p_result == NULL)
    return BTA_GATT_ILLEGAL_PARAMETER;
  tBTA_GATT_SRVC_ID srvc_id = *p_srvc_id;
  tBTA_GATT_ID start;
  if (p_start != NULL)
    start = *p_start;
  // Receives the property byte of the node, which for an included service holds whether it was
  // already listed when the inclusion was found.
  UINT8 flag = 0;
  tBTA_GATT_STATUS status =
      bta_gattc_query_cache(conn_id, BTA_GATTC_QUERY_INCL_SRVC, &srvc_id, p_start ? &start : NULL,
                            p_cond, &p_result->incl_svc_id.id, &flag);
  if (status == BTA_GATT_OK) {
    p_result->incl_svc_id.is_primary = flag;
    p_result->srvc_id = srvc_id;
  }
  return status;
}

// The answer is in the return value and p_char_result; no event follows. p_property may be NULL if
// the properties are not wanted.
tBTA_GATT_STATUS BTA_GATTC_GetFirstChar(UINT16 conn_id, tBTA_GATT_SRVC_ID *p_srvc_id,
                                        tBT_UUID *p_char_uuid_cond,
                                        tBTA_GATTC_CHAR_ID *p_char_result, UINT8 *p_property) {
  return bta_gattc_char_query(conn_id, p_srvc_id, NULL, p_char_uuid_cond, p_char_result,
                              p_property);
}

// Continues behind p_start_char_id, which also names the service. Feeding each result back in
// steps through the service until an error is returned.
tBTA_GATT_STATUS BTA_GATTC_GetNextChar(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_start_char_id,
                                       tBT_UUID *p_char_uuid_cond,
                                       tBTA_GATTC_CHAR_ID *p_char_result, UINT8 *p_property) {
  if (p_start_char_id == NULL)
    return BTA_GATT_ILLEGAL_PARAMETER;
  return bta_gattc_char_query(conn_id, &p_start_char_id->srvc_id, &p_start_char_id->char_id,
                              p_char_uuid_cond, p_char_result, p_property);
}

tBTA_GATT_STATUS BTA_GATTC_GetFirstCharDescr(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id,
                                             tBT_UUID *p_descr_uuid_cond,
                                             tBTA_GATTC_CHAR_DESCR_ID *p_descr_result) {
  return bta_gattc_descr_query(conn_id, p_char_id, NULL, p_descr_uuid_cond, p_descr_result);
}

tBTA_GATT_STATUS BTA_GATTC_GetNextCharDescr(UINT16 conn_id,
                                            tBTA_GATTC_CHAR_DESCR_ID *p_start_descr_id,
                                            tBT_UUID *p_descr_uuid_cond,
                                            tBTA_GATTC_CHAR_DESCR_ID *p_descr_result) {
  if (p_start_descr_id == NULL)
    return BTA_GATT_ILLEGAL_PARAMETER;
  return bta_gattc_descr_query(conn_id, &p_start_descr_id->char_id, &p_start_descr_id->descr_id,
                               p_descr_uuid_cond, p_descr_result);
}

tBTA_GATT_STATUS BTA_GATTC_GetFirstIncludedService(UINT16 conn_id, tBTA_GATT_SRVC_ID *p_srvc_id,
                                                   tBT_UUID *p_uuid_cond,
                                                   tBTA_GATTC_INCL_SVC_ID *p_result) {
  return bta_gattc_incl_query(conn_id, p_srvc_id, NULL, p_uuid_cond, p_result);
}

tBTA_GATT_STATUS BTA_GATTC_GetNextIncludedService(UINT16 conn_id,
                                                  tBTA_GATTC_INCL_SVC_ID *p_start_id,
                                                  tBT_UUID *p_uuid_cond,
                                                  tBTA_GATTC_INCL_SVC_ID *p_result) {
  if (p_start_id == NULL)
    return BTA_GATT_ILLEGAL_PARAMETER;
  return bta_gattc_incl_query(conn_id, &p_start_id->srvc_id, &p_start_id->incl_svc_id.id,
                              p_uuid_cond, p_result);
}

// Reports each cached service that matches p_uuid to the application as its own event, straight
// from the cache without asking the server. The block must have a server and a registration. No
// closing event is sent here.
void bta_gattc_search_service(tBTA_GATTC_CLCB *p_clcb, tBT_UUID *p_uuid) {
  for (tBTA_GATTC_CACHE *p_cache = p_clcb->p_srcb->p_srvc_cache; p_cache;
       p_cache = p_cache->p_next) {
    if (!bta_gattc_uuid_compare(p_uuid, &p_cache->service_uuid.id.uuid, FALSE))
      continue;
    if (p_clcb->p_rcb->p_cback) {
      tBTA_GATTC cb_data;
      memset(&cb_data, 0, sizeof(cb_data));
      cb_data.srvc_res.conn_id = p_clcb->bta_conn_id;
      cb_data.srvc_res.service_uuid = p_cache->service_uuid;
      (*p_clcb->p_rcb->p_cback)(BTA_GATTC_SEARCH_RES_EVT, &cb_data);
    }
  }
}

/* ---- Save and load ---- */

static void bta_gattc_fill_nv_attr(tBTA_GATTC_NV_ATTR *p_attr, UINT8 type, UINT16 s_handle,
                                   UINT16 e_handle, UINT8 id, const tBT_UUID *p_uuid, UINT8 prop,
                                   BOOLEAN is_primary) {
  memset(p_attr, 0, sizeof(*p_attr));
  p_attr->s_handle = s_handle;
  p_attr->e_handle = e_handle;
  p_attr->attr_type = type;
  p_attr->is_primary = is_primary;
  p_attr->id = id;
  p_attr->prop = prop;
  p_attr->uuid = *p_uuid;
}

// Hands out the next batch of nodes as flat records, each service followed by its attributes. The
// list is walked from the start every time, i numbering the nodes and attr_index telling how many
// went out before. If a batch held 10 records, 25 nodes would go out as 10, 10 and 5, and the
// fourth call would return FALSE. The cache must not change between the calls.
BOOLEAN bta_gattc_cache_save(tBTA_GATTC_SERV *p_srvc_cb, UINT16 conn_id) {
  tBTA_GATTC_NV_ATTR nv_attr[BTA_GATTC_NV_LOAD_MAX];
  UINT16 i = 0, n = 0;
  for (tBTA_GATTC_CACHE *p_cur = p_srvc_cb->p_srvc_cache; p_cur && n < BTA_GATTC_NV_LOAD_MAX;
       p_cur = p_cur->p_next) {
    if (i++ >= p_srvc_cb->attr_index)
      bta_gattc_fill_nv_attr(&nv_attr[n++], BTA_GATTC_ATTR_TYPE_SRVC, p_cur->s_handle,
                             p_cur->e_handle, p_cur->service_uuid.id.inst_id,
                             &p_cur->service_uuid.id.uuid, 0, p_cur->service_uuid.is_primary);
    for (tBTA_GATTC_CACHE_ATTR *p_attr = p_cur->p_attr; p_attr && n < BTA_GATTC_NV_LOAD_MAX;
         p_attr = p_attr->p_next) {
      if (i++ < p_srvc_cb->attr_index)
        continue;
      tBT_UUID u;
      bta_gattc_node_uuid(p_attr, &u);
      bta_gattc_fill_nv_attr(&nv_attr[n++], p_attr->attr_type, p_attr->attr_handle, 0,
                             p_attr->inst_id, &u, p_attr->property, FALSE);
    }
  }
  // Nothing left to send, which is also the first answer for an empty cache. The callers take
  // FALSE as the end of the save.
  if (n == 0)
    return FALSE;
  // nv_attr is a local array, so the records are valid only for the duration of this call.
  bta_gattc_co_cache_save(p_srvc_cb->server_bda, BTA_GATTC_CI_CACHE_SAVE_EVT, n, nv_attr,
                          p_srvc_cb->attr_index, conn_id);
  p_srvc_cb->attr_index = (UINT16)(p_srvc_cb->attr_index + n);
  return TRUE;
}

// Adds one batch of stored records to the cache. Index 0 drops the old cache first, later batches
// continue behind the last node. The records must come in the order they were saved, since an
// attribute ahead of any service is refused with BTA_GATT_WRONG_STATE. After a failure the nodes
// added so far remain.
tBTA_GATT_STATUS bta_gattc_rebuild_cache(tBTA_GATTC_SERV *p_srvc_cb, UINT16 num_attr,
                                         tBTA_GATTC_NV_ATTR *p_attr, UINT16 attr_index) {
  tBTA_GATT_STATUS status = BTA_GATT_OK;
  if (attr_index == 0) {
    GKI_sched_lock();
    bta_gattc_free_cache(p_srvc_cb);
    BOOLEAN ok = bta_gattc_alloc_cache_buf(p_srvc_cb);
    GKI_sched_unlock();
    if (!ok) {
      APPL_TRACE_ERROR("allocate cache buffer failed, no resources");
      return BTA_GATT_NO_RESOURCES;
    }
  }
  for (UINT16 i = 0; i < num_attr && status == BTA_GATT_OK; i++, p_attr++) {
    /* The records come from the client application: a UUID must be 16 or 128 bits. */
    if (p_attr->uuid.len != LEN_UUID_16 && p_attr->uuid.len != LEN_UUID_128) {
      APPL_TRACE_ERROR("stored attribute with a UUID of %d bytes refused", p_attr->uuid.len);
      return BTA_GATT_ILLEGAL_PARAMETER;
    }
    switch (p_attr->attr_type) {
      case BTA_GATTC_ATTR_TYPE_SRVC:
        status = bta_gattc_add_srvc_to_cache(p_srvc_cb, p_attr->s_handle, p_attr->e_handle,
                                             &p_attr->uuid, p_attr->is_primary, p_attr->id);
        break;
      case BTA_GATTC_ATTR_TYPE_INCL_SRVC:
      case BTA_GATTC_ATTR_TYPE_CHAR:
      case BTA_GATTC_ATTR_TYPE_CHAR_DESCR:
        // The stored instance number is used for services only; for these attributes it is counted
        // again while adding, which gives the same numbers as long as the order is unchanged.
        status = bta_gattc_add_attr_to_cache(p_srvc_cb, p_attr->s_handle, &p_attr->uuid,
                                             p_attr->prop, p_attr->attr_type);
        break;
      default:
        break;
    }
  }
  return status;
}

/* ---- Cache actions ---- */

void bta_gattc_cache_open(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  // The blocks are put in the discovery state before the store is asked, so queries are refused
  // until the load or the discovery replacing it has ended. FALSE asks for the store to be opened
  // for loading.
  bta_gattc_set_discover_st(p_clcb->p_srcb);
  bta_gattc_co_cache_open(p_clcb->p_srcb->server_bda, BTA_GATTC_CI_CACHE_OPEN_EVT,
                          p_clcb->bta_conn_id, FALSE);
}

// Ends a save, complete or not: closes the store and releases the waiting blocks with the status
// of this one. A store that could not be opened leads here too, so the cache in memory remains
// usable without a stored copy.
static void bta_gattc_end_save(tBTA_GATTC_CLCB *p_clcb) {
  tBTA_GATTC_SERV *p_srcb = p_clcb->p_srcb;
  p_srcb->attr_index = 0;
  bta_gattc_co_cache_close(p_srcb->server_bda, p_clcb->bta_conn_id);
  bta_gattc_reset_discover_st(p_srcb, p_clcb->status);
}

/* Loading failed: the server is discovered instead. */
static void bta_gattc_load_failed(tBTA_GATTC_CLCB *p_clcb) {
  // The state leaves BTA_GATTC_SERV_LOAD first, so a late answer to the load is ignored by
  // bta_gattc_ci_load.
  p_clcb->p_srcb->state = BTA_GATTC_SERV_DISC;
  p_clcb->p_srcb->attr_index = 0;
  bta_gattc_start_discover(p_clcb, NULL);
}

void bta_gattc_ci_open(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  tBTA_GATTC_SERV *p_srcb = p_clcb->p_srcb;
  // The same answer serves both uses of the store, and the server state tells them apart. In any
  // other state it is ignored.
  if (p_srcb->state == BTA_GATTC_SERV_LOAD) {
    if (p_data->ci_open.status == BTA_GATT_OK) {
      p_srcb->attr_index = 0;
      bta_gattc_co_cache_load(p_srcb->server_bda, BTA_GATTC_CI_CACHE_LOAD_EVT, 0,
                              p_clcb->bta_conn_id);
    } else {
      bta_gattc_load_failed(p_clcb);
    }
  } else if (p_srcb->state == BTA_GATTC_SERV_SAVE) {
    // The save is tried only if the store opened. When it has nothing to hand out, no confirmation
    // would follow, so the work must be ended here.
    if (p_data->ci_open.status != BTA_GATT_OK || !bta_gattc_cache_save(p_srcb, p_clcb->bta_conn_id))
      bta_gattc_end_save(p_clcb);
  }
}

void bta_gattc_ci_load(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  tBTA_GATTC_SERV *p_srcb = p_clcb->p_srcb;
  if (p_srcb->state != BTA_GATTC_SERV_LOAD)
    return;
  tBTA_GATTC_CI_LOAD *p_load = &p_data->ci_load;
  // The count comes from outside and is limited to what the array in the message can hold.
  UINT16 num = p_load->num_attr > BTA_GATTC_NV_LOAD_MAX ? BTA_GATTC_NV_LOAD_MAX : p_load->num_attr;
  // An answer without records counts as a failure even with a good status, and so does a batch
  // that cannot be rebuilt; either way the server is discovered instead.
  if ((p_load->status == BTA_GATT_OK || p_load->status == BTA_GATT_MORE) && num > 0 &&
      bta_gattc_rebuild_cache(p_srcb, num, p_load->attr, p_srcb->attr_index) == BTA_GATT_OK) {
    if (p_load->status == BTA_GATT_MORE) {
      // Raised only after the batch was added, because index 0 is what makes
      // bta_gattc_rebuild_cache start afresh. If 10 records arrive with BTA_GATT_MORE, the next
      // request starts at 10; a last batch of 4 with BTA_GATT_OK then completes the cache.
      p_srcb->attr_index = (UINT16)(p_srcb->attr_index + num);
      bta_gattc_co_cache_load(p_srcb->server_bda, BTA_GATTC_CI_CACHE_LOAD_EVT, p_srcb->attr_index,
                              p_clcb->bta_conn_id);
    } else {
      p_srcb->attr_index = 0;
      bta_gattc_reset_discover_st(p_srcb, BTA_GATT_OK);
    }
  } else {
    bta_gattc_load_failed(p_clcb);
  }
}

void bta_gattc_ci_save(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (p_clcb->p_srcb->state != BTA_GATTC_SERV_SAVE)
    return;
  // Each confirmation sends the next batch, so one batch is under way at a time; when none is
  // left, the save is ended.
  if (!bta_gattc_cache_save(p_clcb->p_srcb, p_clcb->bta_conn_id))
    bta_gattc_end_save(p_clcb);
}

// Makes the cache of a peer be built anew. With a live connection a discovery is started right
// away; without one the cache and the stored copy are dropped, leaving nothing outdated to load at
// a later connection.
void bta_gattc_process_api_refresh(tBTA_GATTC_DATA *p_msg) {
  tBTA_GATTC_SERV *p_srvc_cb = bta_gattc_find_srvr_cache(p_msg->api_conn.remote_bda);
  if (p_srvc_cb != NULL && p_srvc_cb->connected && p_srvc_cb->num_clcb != 0) {
    for (auto &clcb : bta_gattc_cb.clcb) {
      if (clcb.in_use && clcb.p_srcb == p_srvc_cb) {
        // One block is enough, since the cache belongs to the server and is shared by its blocks.
        bta_gattc_sm_execute(&clcb, BTA_GATTC_INT_DISCOVER_EVT, NULL);
        return;
      }
    }
  }
  if (p_srvc_cb != NULL && p_srvc_cb->p_srvc_cache != NULL) {
    GKI_sched_lock();
    bta_gattc_free_cache(p_srvc_cb);
    GKI_sched_unlock();
  }
  // Done even if the peer has no server record here, as a stored copy may exist from an earlier
  // connection.
  bta_gattc_co_cache_reset(p_msg->api_conn.remote_bda);
}
