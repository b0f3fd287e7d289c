/* The GATT server's attribute database: handle-range blocks ordered by start handle, one
 * database per service carved from pool-8 blocks, the building operations, and the reads and
 * permission checks that the request processing runs on it. Declarations are stored and read
 * here; every other value belongs to the application that owns the service. */
#include <cstring>

#include "stack/gatt/gatt_int.h"

// The two ends of this run, 0x2900 and 0x2906, are also the loop bounds in
// gatt_convertchar_descr_type, so they must stay its lowest and highest values.
#define GATT_UUID_CHAR_EXT_PROP 0x2900
#define GATT_UUID_CHAR_DESCRIPTION 0x2901
#define GATT_UUID_CHAR_SRVR_CONFIG 0x2903
#define GATT_UUID_CHAR_PRESENT_FORMAT 0x2904
#define GATT_UUID_CHAR_AGG_FORMAT 0x2905
#define GATT_UUID_CHAR_VALID_RANGE 0x2906

// One of these bits is enough to make a value readable at all; which bit it is decides what the
// link must offer first.
#define GATT_READ_ALLOWED (GATT_PERM_READ | GATT_PERM_READ_ENCRYPTED | GATT_PERM_READ_ENC_MITM)
// As for reads, a value with none of these bits refuses every write. The signed bits count here
// because they permit a write by themselves.
#define GATT_WRITE_ALLOWED                                                  \
  (GATT_PERM_WRITE | GATT_PERM_WRITE_ENCRYPTED | GATT_PERM_WRITE_ENC_MITM | \
   GATT_PERM_WRITE_SIGNED | GATT_PERM_WRITE_SIGNED_MITM)
// Used both to match a characteristic's property with its permission and to switch the permission
// bits in the write check.
#define GATT_WRITE_SIGNED_PERM (GATT_PERM_WRITE_SIGNED | GATT_PERM_WRITE_SIGNED_MITM)

/* Records are carved on this boundary, so that their pointers stay aligned. */
#define GATT_DB_ALIGN 8u

/* ---- Handle-range blocks ---- */

tGATT_HDL_LIST_ELEM *gatt_alloc_hdl_buffer(void) {
  // Takes the first idle slot of the fixed table. The slot is not linked into the ordered list
  // here: the caller fills in asgn_range first, because insertion sorts by its start handle.
  for (auto &elem : gatt_cb.hdl_list) {
    if (!elem.in_use) {
      memset(&elem, 0, sizeof(elem));
      elem.in_use = TRUE;
      // The queue must be ready before the first block is taken, and before GATTS_CreateService or
      // the free routine asks whether it is empty.
      GKI_init_q(&elem.svc_db.svc_buffer);
      return &elem;
    }
  }
  return NULL;
}

// Matches the exact start handle only. A handle in the middle of a service's range finds nothing,
// so callers must pass the handle that GATTS_CreateService returned.
tGATT_HDL_LIST_ELEM *gatt_find_hdl_buffer_by_handle(UINT16 handle) {
  for (tGATT_HDL_LIST_ELEM *p = gatt_cb.hdl_list_info.p_first; p != NULL; p = p->p_next) {
    if (p->in_use && p->asgn_range.s_handle == handle)
      return p;
  }
  return NULL;
}

// A range is identified by application, service UUID and instance together, so one application can
// hold the same service twice under different instances. Both UUID pointers are dereferenced and
// must not be NULL.
tGATT_HDL_LIST_ELEM *gatt_find_hdl_buffer_by_app_id(tBT_UUID *p_app_uuid128, tBT_UUID *p_svc_uuid,
                                                    UINT16 svc_inst) {
  for (tGATT_HDL_LIST_ELEM *p = gatt_cb.hdl_list_info.p_first; p != NULL; p = p->p_next) {
    if (gatt_uuid_compare(*p_app_uuid128, p->asgn_range.app_uuid128) &&
        gatt_uuid_compare(*p_svc_uuid, p->asgn_range.svc_uuid) &&
        svc_inst == p->asgn_range.svc_inst)
      return p;
  }
  return NULL;
}

// Records and their values live inside the queued blocks, so releasing the blocks ends every
// record at once and each pointer into the database becomes stale.
static void gatt_free_db_memory(tGATT_SVC_DB *p_db) {
  while (!GKI_queue_is_empty(&p_db->svc_buffer))
    GKI_freebuf(GKI_dequeue(&p_db->svc_buffer));
  p_db->p_attr_list = NULL;
  p_db->p_free_mem = NULL;
  // With no bytes left, the next carve takes a new block instead of writing into one that has been
  // released.
  p_db->mem_free = 0;
}

// Clears the whole slot, the list links and in_use included, which makes it available again. A
// linked block must therefore be taken out of the list before this call.
void gatt_free_hdl_buffer(tGATT_HDL_LIST_ELEM *p) {
  if (p == NULL)
    return;
  gatt_free_db_memory(&p->svc_db);
  memset(p, 0, sizeof(tGATT_HDL_LIST_ELEM));
}

/* The list runs from the highest start handle down; a new block goes after those with an equal
 * or higher start handle. */
BOOLEAN gatt_add_an_item_to_list(tGATT_HDL_LIST_INFO *p_list, tGATT_HDL_LIST_ELEM *p_new) {
  if (p_new == NULL)
    return FALSE;
  // With starts 40 and 20 in the list, a new 30 passes 40, stops at 20 and goes in before it. When
  // no lower start exists, p_old ends up NULL. GATTS_CreateService depends on this order to find
  // the highest range at p_first.
  tGATT_HDL_LIST_ELEM *p_old = p_list->p_first;
  while (p_old != NULL && p_old->asgn_range.s_handle >= p_new->asgn_range.s_handle)
    p_old = p_old->p_next;
  gatt_list_insert_before(p_list, p_old, p_new);
  return TRUE;
}

BOOLEAN gatt_remove_an_item_from_list(tGATT_HDL_LIST_INFO *p_list, tGATT_HDL_LIST_ELEM *p_remove) {
  return gatt_list_unlink(p_list, p_remove);
}

// A strict comparison: the lengths must agree and all 16 bytes of the union count, even for a
// short UUID, so its unused bytes must match too.
static BOOLEAN gatt_uuid_bytes_equal(const tBT_UUID &a, const tBT_UUID &b) {
  return a.len == b.len && memcmp(a.uu.uuid128, b.uu.uuid128, LEN_UUID_128) == 0;
}

// Drops the databases of one application but keeps its blocks and their handle ranges in the list.
// A later GATTS_CreateService with the same identity finds the empty block and gets the same
// handles again.
void gatt_free_srvc_db_buffer_app_id(tBT_UUID *p_app_id) {
  if (p_app_id == NULL)
    return;
  for (auto &elem : gatt_cb.hdl_list) {
    if (elem.in_use && gatt_uuid_bytes_equal(elem.asgn_range.app_uuid128, *p_app_id))
      gatt_free_db_memory(&elem.svc_db);
  }
}

/* ---- Database memory and records ---- */

static BOOLEAN allocate_svc_db_buf(tGATT_SVC_DB *p_db) {
  UINT8 *p_buf = (UINT8 *)GKI_getpoolbuf(GATT_BUF_POOL_ID);
  if (p_buf == NULL) {
    GATT_TRACE_ERROR("allocate_svc_db_buf allocation failed");
    return FALSE;
  }
  // The pool decides the real block size, so the free count comes from the buffer itself and not
  // from a constant.
  UINT16 size = GKI_get_buf_size(p_buf);
  memset(p_buf, 0, size);
  p_db->p_free_mem = p_buf;
  p_db->mem_free = size;
  // Queued at once, even if building fails later: the queue is what gatt_free_db_memory walks to
  // give the blocks back.
  GKI_enqueue(&p_db->svc_buffer, p_buf);
  return TRUE;
}

/* Carves a cleared piece; a new block is taken when the current one cannot hold it. */
static void *allocate_db_mem(tGATT_SVC_DB *p_db, UINT32 size) {
  // Rounds up to a multiple of 8: 20 becomes 27, and masking the low three bits leaves 24. This
  // works only while GATT_DB_ALIGN is a power of two.
  size = (size + GATT_DB_ALIGN - 1) & ~(GATT_DB_ALIGN - 1);
  // The tail of the old block is abandoned, since only one block is carved at a time. The second
  // size test covers a piece larger than a whole block; the new block then stays queued and the
  // caller gets NULL.
  if (p_db->mem_free < size) {
    if (!allocate_svc_db_buf(p_db) || p_db->mem_free < size)
      return NULL;
  }
  UINT8 *p = p_db->p_free_mem;
  memset(p, 0, size);
  p_db->p_free_mem += size;
  p_db->mem_free -= size;
  return p;
}

/* No more handles: the next one would reach the end of the range, or pass 0xFFFF. */
static BOOLEAN gatt_db_full(const tGATT_SVC_DB *p_db) {
  // end_handle is exclusive and 16 bits wide. A service of 16 handles starting at 0xFFF0 ends at
  // 0x10000, which is stored as 0 and widened back here. Likewise next_handle wraps to 0 once
  // 0xFFFF has been given out.
  UINT32 end = p_db->end_handle ? p_db->end_handle : 0x10000u;
  return p_db->next_handle == 0 || p_db->next_handle >= end;
}

// Rebuilds a general UUID from a record. uuid_type has to be tested before the cast, because the
// wider records keep a longer UUID in the place where the 16-bit one holds two bytes.
static tBT_UUID gatt_attr_uuid(const tGATT_ATTR16 *p_attr) {
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  if (p_attr->uuid_type == GATT_ATTR_UUID_TYPE_16) {
    uuid.len = LEN_UUID_16;
    uuid.uu.uuid16 = p_attr->uuid;
  } else if (p_attr->uuid_type == GATT_ATTR_UUID_TYPE_32) {
    uuid.len = LEN_UUID_32;
    uuid.uu.uuid32 = ((const tGATT_ATTR32 *)p_attr)->uuid;
  } else {
    uuid.len = LEN_UUID_128;
    memcpy(uuid.uu.uuid128, ((const tGATT_ATTR128 *)p_attr)->uuid, LEN_UUID_128);
  }
  return uuid;
}

// Appends a record with the next free handle, sized for its UUID. The value pointer is left NULL
// by the cleared memory; callers that store a declaration attach the value themselves.
static tGATT_ATTR16 *allocate_attr_in_db(tGATT_SVC_DB *p_db, tBT_UUID *p_uuid, tGATT_PERM perm) {
  if (p_uuid == NULL) {
    GATT_TRACE_ERROR("illegal UUID");
    return NULL;
  }
  UINT32 size;
  // Any length other than 16 or 32 bits gets the largest record. A length that is none of the
  // three is then stored below as 16-bit UUID 0, so callers wanting to refuse it must check first,
  // as gatts_add_char_descr does.
  if (p_uuid->len == LEN_UUID_16)
    size = sizeof(tGATT_ATTR16);
  else if (p_uuid->len == LEN_UUID_32)
    size = sizeof(tGATT_ATTR32);
  else
    size = sizeof(tGATT_ATTR128);
  // Checked before memory is carved, so a full range costs no space in the block.
  if (gatt_db_full(p_db)) {
    GATT_TRACE_ERROR("wrong number of handles! handle_max = %d, next_handle = %d", p_db->end_handle,
                     p_db->next_handle);
    return NULL;
  }
  tGATT_ATTR16 *p_attr = (tGATT_ATTR16 *)allocate_db_mem(p_db, size);
  if (p_attr == NULL) {
    GATT_TRACE_DEBUG("allocate_attr_in_db failed, no resources");
    return NULL;
  }
  if (p_uuid->len == LEN_UUID_16) {
    p_attr->uuid_type = GATT_ATTR_UUID_TYPE_16;
    p_attr->uuid = p_uuid->uu.uuid16;
  } else if (p_uuid->len == LEN_UUID_32) {
    p_attr->uuid_type = GATT_ATTR_UUID_TYPE_32;
    ((tGATT_ATTR32 *)p_attr)->uuid = p_uuid->uu.uuid32;
  } else if (p_uuid->len == LEN_UUID_128) {
    p_attr->uuid_type = GATT_ATTR_UUID_TYPE_128;
    memcpy(((tGATT_ATTR128 *)p_attr)->uuid, p_uuid->uu.uuid128, LEN_UUID_128);
  } else {
    p_attr->uuid_type = GATT_ATTR_UUID_TYPE_16;
    p_attr->uuid = 0;
  }
  // The handle is used up only after the memory was obtained, so a failed call leaves no gap in
  // the numbering.
  p_attr->handle = p_db->next_handle++;
  p_attr->permission = perm;
  p_attr->p_next = NULL;
  if (p_db->p_attr_list == NULL) {
    p_db->p_attr_list = p_attr;
  } else {
    // Appending at the tail keeps the list in ascending handle order, which the read routines need
    // to stop early and which places a characteristic's value right after its declaration.
    tGATT_ATTR16 *p_last = (tGATT_ATTR16 *)p_db->p_attr_list;
    while (p_last->p_next != NULL)
      p_last = (tGATT_ATTR16 *)p_last->p_next;
    p_last->p_next = p_attr;
  }
  return p_attr;
}

/* Takes the last record back out of the list and gives its handle back. */
static void deallocate_attr_in_db(tGATT_SVC_DB *p_db, tGATT_ATTR16 *p_attr) {
  // The carved memory is not returned; later pieces simply follow it, and it is released with the
  // block.
  tGATT_ATTR16 *p_prev = NULL;
  for (tGATT_ATTR16 *p = (tGATT_ATTR16 *)p_db->p_attr_list; p != NULL;
       p = (tGATT_ATTR16 *)p->p_next) {
    if (p == p_attr) {
      if (p_prev == NULL)
        p_db->p_attr_list = p->p_next;
      else
        p_prev->p_next = p->p_next;
      // Stepping back by one is right only for the newest record. Removing an earlier one would
      // make the next record repeat a handle that is still in the list.
      p_db->next_handle--;
      return;
    }
    p_prev = p;
  }
}

// Starts a database with its service declaration, which takes handle s_hdl; that is why the start
// handle names the service. On failure the blocks already taken stay queued, and the caller must
// free them.
BOOLEAN gatts_init_service_db(tGATT_SVC_DB *p_db, tBT_UUID *p_service, BOOLEAN is_pri, UINT16 s_hdl,
                              UINT16 num_handle) {
  if (!allocate_svc_db_buf(p_db))
    return FALSE;
  // One past the last usable handle: start 40 with 8 handles gives 48, so 40 to 47 can be
  // assigned. With num_handles 0 the range is full at once and the declaration below fails.
  p_db->end_handle = (UINT16)(s_hdl + num_handle);
  p_db->next_handle = s_hdl;
  tBT_UUID decl;
  memset(&decl, 0, sizeof(decl));
  decl.len = LEN_UUID_16;
  decl.uu.uuid16 = is_pri ? GATT_UUID_PRI_SERVICE : GATT_UUID_SEC_SERVICE;
  tGATT_ATTR16 *p_attr = allocate_attr_in_db(p_db, &decl, GATT_PERM_READ);
  if (p_attr == NULL)
    return FALSE;
  p_attr->p_value = (tGATT_ATTR_VALUE *)allocate_db_mem(p_db, sizeof(tGATT_ATTR_VALUE));
  if (p_attr->p_value == NULL)
    return FALSE;
  tBT_UUID *p_stored = &p_attr->p_value->uuid;
  if (p_service->len == LEN_UUID_16) {
    p_stored->len = LEN_UUID_16;
    p_stored->uu.uuid16 = p_service->uu.uuid16;
  } else if (p_service->len == LEN_UUID_32) {
    // A 32-bit UUID is widened before storing because attribute protocol PDUs carry service UUIDs
    // in 16-bit or 128-bit form only.
    p_stored->len = LEN_UUID_128;
    gatt_convert_uuid32_to_uuid128(p_stored->uu.uuid128, p_service->uu.uuid32);
  } else {
    p_stored->len = LEN_UUID_128;
    memcpy(p_stored->uu.uuid128, p_service->uu.uuid128, LEN_UUID_128);
  }
  return TRUE;
}

// Adds an include declaration that records the other service's range and UUID. Returns its handle,
// or 0 on failure, which works as an error value because 0 is not a valid attribute handle.
UINT16 gatts_add_included_service(tGATT_SVC_DB *p_db, UINT16 s_handle, UINT16 e_handle,
                                  tBT_UUID service) {
  if (service.len == 0 || s_handle == 0 || e_handle == 0) {
    GATT_TRACE_ERROR("gatts_add_included_service Illegal Params.");
    return 0;
  }
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = GATT_UUID_INCLUDE_SERVICE;
  tGATT_ATTR16 *p_attr = allocate_attr_in_db(p_db, &uuid, GATT_PERM_READ);
  if (p_attr == NULL)
    return 0;
  p_attr->p_value = (tGATT_ATTR_VALUE *)allocate_db_mem(p_db, sizeof(tGATT_ATTR_VALUE));
  // The record was appended a moment ago and is still the last one, as deallocate_attr_in_db
  // requires.
  if (p_attr->p_value == NULL) {
    deallocate_attr_in_db(p_db, p_attr);
    return 0;
  }
  p_attr->p_value->incl_handle.s_handle = s_handle;
  p_attr->p_value->incl_handle.e_handle = e_handle;
  p_attr->p_value->incl_handle.service_type = service;
  return p_attr->handle;
}

// Uses two consecutive handles, the declaration and then the value, and returns the second. If the
// next free handle is 41, the declaration gets 41, the value gets 42 and 42 is returned.
UINT16 gatts_add_characteristic(tGATT_SVC_DB *p_db, tGATT_PERM perm, tGATT_CHAR_PROP property,
                                tBT_UUID *p_char_uuid) {
  /* Authenticated signed writes and a signed-write permission go together. */
  if (((property & GATT_CHAR_PROP_BIT_AUTH) != 0) != ((perm & GATT_WRITE_SIGNED_PERM) != 0)) {
    GATT_TRACE_DEBUG("Invalid configuration property=0x%x perm=0x%x", property, perm);
    return 0;
  }
  if (gatt_db_full(p_db))
    return 0;
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = GATT_UUID_CHAR_DECLARE;
  tGATT_ATTR16 *p_char_decl = allocate_attr_in_db(p_db, &uuid, GATT_PERM_READ);
  if (p_char_decl == NULL)
    return 0;
  // Only the size of the characteristic member is carved, not the whole value union, so no other
  // member of this value may be touched.
  p_char_decl->p_value = (tGATT_ATTR_VALUE *)allocate_db_mem(p_db, sizeof(tGATT_CHAR_DECL));
  // If either the declaration's memory or the value record is missing, the declaration is still
  // the last record and can be taken back. With a single handle left, this gives that handle back
  // instead of leaving a declaration without a value.
  tGATT_ATTR16 *p_char_val =
      p_char_decl->p_value ? allocate_attr_in_db(p_db, p_char_uuid, perm) : NULL;
  if (p_char_val == NULL) {
    deallocate_attr_in_db(p_db, p_char_decl);
    return 0;
  }
  p_char_decl->p_value->char_decl.property = property;
  // The stored handle lets a read check that the following record really is this characteristic's
  // value before taking the UUID from it.
  p_char_decl->p_value->char_decl.char_val_handle = p_char_val->handle;
  return p_char_val->handle;
}

// The descriptor gets no link to a characteristic: in GATT it belongs to the one declared before
// it in handle order, so it must be added before the next characteristic.
UINT16 gatts_add_char_descr(tGATT_SVC_DB *p_db, tGATT_PERM perm, tBT_UUID *p_descr_uuid) {
  if (p_descr_uuid == NULL ||
      (p_descr_uuid->len != LEN_UUID_16 && p_descr_uuid->len != LEN_UUID_32 &&
       p_descr_uuid->len != LEN_UUID_128)) {
    GATT_TRACE_DEBUG("gatts_add_char_descr: illegal UUID");
    return 0;
  }
  tGATT_ATTR16 *p_attr = allocate_attr_in_db(p_db, p_descr_uuid, perm);
  if (p_attr == NULL) {
    GATT_TRACE_DEBUG("gatts_add_char_descr Fail for adding char descriptors.");
    return 0;
  }
  return p_attr->handle;
}

// Relies on the service declaration being the first record. The result points into database memory
// and lasts only until that memory is freed; a service created with a 32-bit UUID shows up here as
// 128-bit.
tBT_UUID *gatts_get_service_uuid(tGATT_SVC_DB *p_db) {
  if (p_db == NULL || p_db->p_attr_list == NULL)
    return NULL;
  tGATT_ATTR16 *p_attr = (tGATT_ATTR16 *)p_db->p_attr_list;
  return p_attr->p_value ? &p_attr->p_value->uuid : NULL;
}

// Turns a standard descriptor UUID into its position in the run, counted from 1: 0x2900 gives 1,
// 0x2902 gives 3 and 0x2906 gives 7. Anything else gives 0xFF.
UINT8 gatt_convertchar_descr_type(tBT_UUID *p_descr_uuid) {
  tBT_UUID std;
  memset(&std, 0, sizeof(std));
  std.len = LEN_UUID_16;
  for (UINT16 u = GATT_UUID_CHAR_EXT_PROP; u <= GATT_UUID_CHAR_VALID_RANGE; u++) {
    std.uu.uuid16 = u;
    if (gatt_uuid_compare(*p_descr_uuid, std))
      return (UINT8)(u - GATT_UUID_CHAR_EXT_PROP + 1);
  }
  return 0xFF;
}

/* ---- Public building operations ---- */

/* True when [s, e] meets a range already assigned. */
static BOOLEAN gatt_range_in_use(UINT32 s, UINT32 e) {
  // Two closed ranges meet when each starts no later than the other ends. Against 40-47, a range
  // 47-50 meets it and 48-50 does not. The parameters are 32 bits wide so that the caller's end
  // calculation cannot wrap.
  for (tGATT_HDL_LIST_ELEM *p = gatt_cb.hdl_list_info.p_first; p != NULL; p = p->p_next) {
    if (s <= p->asgn_range.e_handle && p->asgn_range.s_handle <= e)
      return TRUE;
  }
  return FALSE;
}

// Finds or assigns a handle range for the service, then builds a database holding only the service
// declaration. Returns the start handle that the add operations expect, or 0 on failure.
UINT16 GATTS_CreateService(tGATT_IF gatt_if, tBT_UUID *p_svc_uuid, UINT16 svc_inst,
                           UINT16 num_handles, BOOLEAN is_pri) {
  tGATT_REG *p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == NULL || p_svc_uuid == NULL) {
    GATT_TRACE_ERROR("Inavlid gatt_if=%d", gatt_if);
    return 0;
  }
  tBT_UUID *p_app_uuid128 = &p_reg->app_uuid128;
  tGATTS_PENDING_NEW_SRV_START *p_pending = NULL;
  // A hit means the range was assigned earlier, by GATTS_AddHandleRange or by a service whose
  // database memory has since been released, so the handles stay the same for this identity.
  tGATT_HDL_LIST_ELEM *p_list = gatt_find_hdl_buffer_by_app_id(p_app_uuid128, p_svc_uuid, svc_inst);
  UINT16 s_hdl;
  if (p_list != NULL) {
    /* The range is reused as it was assigned: it must not hold a database already, and the
     * service must fit into it. */
    if (p_list->svc_db.p_attr_list != NULL || !GKI_queue_is_empty(&p_list->svc_db.svc_buffer)) {
      GATT_TRACE_ERROR("GATTS_CreateService: service already exists");
      return 0;
    }
    // asgn_range.e_handle is inclusive, hence the + 1: a saved range 40-47 holds 8 handles. A
    // smaller service is accepted, and its database then ends after num_handles.
    if ((UINT32)num_handles >
        (UINT32)p_list->asgn_range.e_handle - p_list->asgn_range.s_handle + 1) {
      GATT_TRACE_ERROR("GATTS_CreateService: %d handles do not fit the saved range", num_handles);
      return 0;
    }
    GATT_TRACE_DEBUG("Service already been created!!");
    s_hdl = p_list->asgn_range.s_handle;
  } else {
    BOOLEAN app_range = FALSE;
    if (p_svc_uuid->len == LEN_UUID_16 && p_svc_uuid->uu.uuid16 == UUID_SERVCLASS_GATT_SERVER) {
      // The GATT and GAP services have configured start handles. They skip the save callback and
      // the pending queue, which serve application ranges only.
      s_hdl = gatt_cb.hdl_cfg.gatt_start_hdl;
    } else if (p_svc_uuid->len == LEN_UUID_16 &&
               p_svc_uuid->uu.uuid16 == UUID_SERVCLASS_GAP_SERVER) {
      s_hdl = gatt_cb.hdl_cfg.gap_start_hdl;
    } else {
      app_range = TRUE;
      // The list runs downwards, so its first block has the highest start and new application
      // ranges go directly above it. With app_start_hdl 40 and a first block of 40-47, the next
      // service starts at 48; gaps lower down are not filled.
      tGATT_HDL_LIST_ELEM *p_first = gatt_cb.hdl_list_info.p_first;
      s_hdl = gatt_cb.hdl_cfg.app_start_hdl;
      if (p_first != NULL && (UINT32)p_first->asgn_range.e_handle + 1 > s_hdl)
        s_hdl = (UINT16)(p_first->asgn_range.e_handle + 1);
      if (p_first != NULL && p_first->asgn_range.e_handle == 0xFFFF)
        s_hdl = 0; /* no room above the highest range */
    }
    // 0x10000 - s_hdl is the number of handles from s_hdl up to 0xFFFF: a start of 0xFFF0 leaves
    // 16. The 32-bit arithmetic keeps a large request from wrapping round to low handles.
    if (s_hdl == 0 || (UINT32)num_handles > 0x10000u - s_hdl) {
      GATT_TRACE_ERROR("GATTS_CreateService: no handles, s_hdl=%u num_handles=%u", s_hdl,
                       num_handles);
      return 0;
    }
    /* Two services must never share a handle (a second GATT or GAP service, for one). */
    if (num_handles != 0 && gatt_range_in_use(s_hdl, (UINT32)s_hdl + num_handles - 1)) {
      GATT_TRACE_ERROR("GATTS_CreateService: range %u-%u in use", s_hdl, s_hdl + num_handles - 1);
      return 0;
    }
    // Taken only after all range checks have passed, so the returns above have nothing to undo.
    p_list = gatt_alloc_hdl_buffer();
    if (p_list == NULL) {
      GATT_TRACE_ERROR("gatt_alloc_hdl_buffer failed");
      return 0;
    }
    p_list->asgn_range.app_uuid128 = *p_app_uuid128;
    p_list->asgn_range.svc_uuid = *p_svc_uuid;
    p_list->asgn_range.svc_inst = svc_inst;
    p_list->asgn_range.s_handle = s_hdl;
    // Inclusive here, while the database's end_handle is exclusive: for start 40 and 8 handles
    // this is 47 and the database holds 48.
    p_list->asgn_range.e_handle = (UINT16)(s_hdl + num_handles - 1);
    p_list->asgn_range.is_primary = is_pri;
    // The start handle must be set by now, as it decides the block's place in the list.
    gatt_add_an_item_to_list(&gatt_cb.hdl_list_info, p_list);
    if (app_range) {
      if (gatt_cb.cb_info.p_nv_save_callback != NULL)
        (*gatt_cb.cb_info.p_nv_save_callback)(TRUE, &p_list->asgn_range);
      // While this entry is queued the service counts as newly added, and GATTS_DeleteService then
      // removes the entry instead of calling gatt_proc_srv_chg.
      p_pending = gatt_add_pending_new_srv_start(&p_list->asgn_range);
      if (p_pending == NULL) {
        GATT_TRACE_ERROR("gatt_add_pending_new_srv_start failed");
        gatt_remove_an_item_from_list(&gatt_cb.hdl_list_info, p_list);
        gatt_free_hdl_buffer(p_list);
        return 0;
      }
    }
  }
  if (!gatts_init_service_db(&p_list->svc_db, p_svc_uuid, is_pri, s_hdl, num_handles)) {
    GATT_TRACE_ERROR("GATTS_ReserveHandles: service DB initialization failed");
    // Undone in order: the pending entry first, then the list link, then the block, whose clearing
    // would otherwise destroy links the list still needs. A saved range that was being reused is
    // dropped as well.
    if (p_pending != NULL)
      GKI_freebuf(GKI_remove_from_queue(&gatt_cb.pending_new_srv_start_q, p_pending));
    gatt_remove_an_item_from_list(&gatt_cb.hdl_list_info, p_list);
    gatt_free_hdl_buffer(p_list);
    return 0;
  }
  GATT_TRACE_DEBUG("GATTS_CreateService: s_hdl=%d e_hdl=%d", p_list->asgn_range.s_handle,
                   p_list->asgn_range.e_handle);
  return s_hdl;
}

// Both arguments must be start handles of existing blocks. The included range and UUID are copied
// into the declaration, so later changes to the included service's block do not reach it.
UINT16 GATTS_AddIncludeService(UINT16 service_handle, UINT16 include_svc_handle) {
  tGATT_HDL_LIST_ELEM *p_decl = gatt_find_hdl_buffer_by_handle(service_handle);
  tGATT_HDL_LIST_ELEM *p_incl = gatt_find_hdl_buffer_by_handle(include_svc_handle);
  if (p_decl == NULL || p_incl == NULL) {
    GATT_TRACE_DEBUG("Service not created");
    return 0;
  }
  return gatts_add_included_service(&p_decl->svc_db, p_incl->asgn_range.s_handle,
                                    p_incl->asgn_range.e_handle, p_incl->asgn_range.svc_uuid);
}

// Returns the handle of the value, not of the declaration one below it. The permission and
// property must agree about signed writes or the result is 0.
UINT16 GATTS_AddCharacteristic(UINT16 service_handle, tBT_UUID *p_char_uuid, tGATT_PERM perm,
                               tGATT_CHAR_PROP property) {
  tGATT_HDL_LIST_ELEM *p_decl = gatt_find_hdl_buffer_by_handle(service_handle);
  if (p_decl == NULL) {
    GATT_TRACE_DEBUG("Service not created");
    return 0;
  }
  return gatts_add_characteristic(&p_decl->svc_db, perm, property, p_char_uuid);
}

// The new descriptor follows whatever the service holds so far, so the order of the add calls
// decides which characteristic it describes.
UINT16 GATTS_AddCharDescriptor(UINT16 service_handle, tGATT_PERM perm, tBT_UUID *p_descr_uuid) {
  tGATT_HDL_LIST_ELEM *p_decl = gatt_find_hdl_buffer_by_handle(service_handle);
  if (p_decl == NULL) {
    GATT_TRACE_DEBUG("Service not created");
    return 0;
  }
  return gatts_add_char_descr(&p_decl->svc_db, perm, p_descr_uuid);
}

// Removes a service completely, range included. The block has to survive until the end, because
// the service-change lookup, the stop and the save callback all work from it.
BOOLEAN GATTS_DeleteService(tGATT_IF gatt_if, tBT_UUID *p_svc_uuid, UINT16 svc_inst) {
  tGATT_REG *p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == NULL || p_svc_uuid == NULL) {
    GATT_TRACE_ERROR("Applicaiton not foud");
    return FALSE;
  }
  tBT_UUID *p_app_uuid128 = &p_reg->app_uuid128;
  tGATT_HDL_LIST_ELEM *p_list = gatt_find_hdl_buffer_by_app_id(p_app_uuid128, p_svc_uuid, svc_inst);
  if (p_list == NULL) {
    GATT_TRACE_ERROR("No Service found");
    return FALSE;
  }
  // An entry still in the queue is simply withdrawn; without one, the removal is handled as a
  // service change.
  tGATTS_PENDING_NEW_SRV_START *p_pending = gatt_sr_is_new_srv_chg(
      &p_list->asgn_range.app_uuid128, &p_list->asgn_range.svc_uuid, p_list->asgn_range.svc_inst);
  if (p_pending != NULL)
    GKI_freebuf(GKI_remove_from_queue(&gatt_cb.pending_new_srv_start_q, p_pending));
  else
    gatt_proc_srv_chg();
  UINT8 i_sreg = gatt_sr_find_i_rcb_by_app_id(p_app_uuid128, p_svc_uuid, svc_inst);
  // GATT_MAX_SR_PROFILES as an index means the service is not started. A started one is stopped
  // while its database still exists.
  if (i_sreg != GATT_MAX_SR_PROFILES)
    GATTS_StopService(gatt_cb.sr_reg[i_sreg].s_hdl);
  // Mirrors creation, where only application ranges went to the save callback. The callback gets a
  // pointer into the block, so it must run before the block is cleared.
  if (p_list->asgn_range.s_handle >= gatt_cb.hdl_cfg.app_start_hdl &&
      gatt_cb.cb_info.p_nv_save_callback != NULL)
    (*gatt_cb.cb_info.p_nv_save_callback)(FALSE, &p_list->asgn_range);
  gatt_remove_an_item_from_list(&gatt_cb.hdl_list_info, p_list);
  gatt_free_hdl_buffer(p_list);
  return TRUE;
}

// Registers a range without a database, for instance one that was saved earlier. A later
// GATTS_CreateService with the same application, service and instance then builds its database on
// these handles.
BOOLEAN GATTS_AddHandleRange(tGATTS_HNDL_RANGE *p_hndl_range) {
  if (p_hndl_range == NULL)
    return FALSE;
  tGATT_HDL_LIST_ELEM *p_buf = gatt_alloc_hdl_buffer();
  if (p_buf == NULL)
    return FALSE;
  // Copied before insertion, since the list sorts by the start handle it contains.
  p_buf->asgn_range = *p_hndl_range;
  gatt_add_an_item_to_list(&gatt_cb.hdl_list_info, p_buf);
  return TRUE;
}

/* ---- Reads and permission checks ---- */

void *gatts_find_attr(tGATT_SVC_DB *p_db, UINT16 handle) {
  // Returns the record as an untyped pointer, which callers cast to the 16-bit form and then test
  // uuid_type. A NULL database is treated like an unknown handle.
  if (p_db == NULL)
    return NULL;
  for (tGATT_ATTR16 *p = (tGATT_ATTR16 *)p_db->p_attr_list; p != NULL;
       p = (tGATT_ATTR16 *)p->p_next) {
    if (p->handle == handle)
      return p;
  }
  return NULL;
}

/* Declarations are stored; everything else is the application's. */
static BOOLEAN gatts_attr_is_stored(const tGATT_ATTR16 *p_attr) {
  // The declaration UUIDs are consecutive, 0x2800 to 0x2803, so a range test covers them. A 32-bit
  // or 128-bit attribute never counts as stored.
  return p_attr->uuid_type == GATT_ATTR_UUID_TYPE_16 && p_attr->uuid >= GATT_UUID_PRI_SERVICE &&
         p_attr->uuid <= GATT_UUID_CHAR_DECLARE;
}

/* Minimum encryption key size of a permission: bits 12-15 hold n, meaning n + 6 bytes. */
static UINT8 gatts_min_key_size(tGATT_PERM perm) {
  // A nibble of 1 asks for 7 bytes and 10 asks for 16, the longest key. 0 sets no minimum, so any
  // key size passes.
  UINT8 n = (UINT8)((perm & GATT_ENCRYPT_KEY_SIZE_MASK) >> 12);
  return n ? (UINT8)(n + 6) : 0;
}

/* A permission that asks for encryption needs an encrypted link with a key long enough. */
static tGATT_STATUS gatts_check_encryption(tGATT_SEC_FLAG sec_flag, UINT8 key_size,
                                           UINT8 min_key_size) {
  // Tested before the key size, so an unencrypted link reports missing encryption whatever key
  // size is passed in.
  if (!(sec_flag & GATT_SEC_FLAG_ENCRYPTED)) {
    GATT_TRACE_ERROR("GATT_INSUF_ENCRYPTION");
    return GATT_INSUF_ENCRYPTION;
  }
  if (key_size < min_key_size) {
    GATT_TRACE_ERROR("GATT_INSUF_KEY_SIZE");
    return GATT_INSUF_KEY_SIZE;
  }
  return GATT_SUCCESS;
}

// The checks run from "not readable at all" to key, encryption and key size, so the first failing
// step chooses the error the client sees.
static tGATT_STATUS gatts_check_attr_readability(const tGATT_ATTR16 *p_attr, BOOLEAN read_long,
                                                 tGATT_SEC_FLAG sec_flag, UINT8 key_size) {
  tGATT_PERM perm = p_attr->permission;
  if (!(perm & GATT_READ_ALLOWED)) {
    GATT_TRACE_ERROR("GATT_READ_NOT_PERMIT");
    return GATT_READ_NOT_PERMIT;
  }
  // A link that has a key but is not encrypted passes here and fails in gatts_check_encryption
  // instead. The client can thus tell "pair first" from "turn encryption on".
  if ((perm & GATT_PERM_READ_ENCRYPTED) && !(sec_flag & GATT_SEC_FLAG_LKEY_UNAUTHED) &&
      !(sec_flag & GATT_SEC_FLAG_ENCRYPTED)) {
    GATT_TRACE_ERROR("GATT_INSUF_AUTHENTICATION");
    return GATT_INSUF_AUTHENTICATION;
  }
  // Here encryption alone is not enough: the key itself must be authenticated.
  if ((perm & GATT_PERM_READ_ENC_MITM) && !(sec_flag & GATT_SEC_FLAG_LKEY_AUTHED)) {
    GATT_TRACE_ERROR("GATT_INSUF_AUTHENTICATION: MITM Required");
    return GATT_INSUF_AUTHENTICATION;
  }
  if (perm & (GATT_PERM_READ_ENCRYPTED | GATT_PERM_READ_ENC_MITM)) {
    tGATT_STATUS status = gatts_check_encryption(sec_flag, key_size, gatts_min_key_size(perm));
    if (status != GATT_SUCCESS)
      return status;
  }
  // These values are short, so a blob read is refused. The longest stored one, a characteristic
  // declaration with a 128-bit UUID, takes 3 + 16 = 19 bytes and fits a read response even at the
  // default MTU of 23.
  if (read_long && p_attr->uuid_type == GATT_ATTR_UUID_TYPE_16) {
    switch (p_attr->uuid) {
      case GATT_UUID_PRI_SERVICE:
      case GATT_UUID_SEC_SERVICE:
      case GATT_UUID_INCLUDE_SERVICE:
      case GATT_UUID_CHAR_DECLARE:
      case GATT_UUID_CHAR_EXT_PROP:
      case GATT_UUID_CHAR_CLIENT_CONFIG:
      case GATT_UUID_CHAR_SRVR_CONFIG:
      case GATT_UUID_CHAR_PRESENT_FORMAT:
        GATT_TRACE_ERROR("GATT_NOT_LONG");
        return GATT_NOT_LONG;
      default:
        break;
    }
  }
  return GATT_SUCCESS;
}

/* Writes a stored declaration value in its PDU form; GATT_NO_RESOURCES with the needed length
 * when it is longer than max_len. */
static tGATT_STATUS gatts_read_stored_value(const tGATT_ATTR16 *p_attr, UINT8 *p_out, UINT16 *p_len,
                                            UINT16 max_len) {
  // Room for 22 bytes, while the longest form built below takes 19. Building here first means
  // p_out stays untouched when the value does not fit.
  UINT8 value[2 + 2 + 2 + LEN_UUID_128];
  UINT8 *p = value;
  UINT16 len = 0;
  const tGATT_ATTR_VALUE *p_val = p_attr->p_value;
  // A declaration without a value reads as zero bytes with success.
  if (p_val != NULL) {
    switch (p_attr->uuid) {
      case GATT_UUID_PRI_SERVICE:
      case GATT_UUID_SEC_SERVICE:
        len = gatt_build_uuid_to_stream(&p, p_val->uuid);
        break;
      case GATT_UUID_CHAR_DECLARE: {
        UINT8_TO_STREAM(p, p_val->char_decl.property);
        UINT16_TO_STREAM(p, p_val->char_decl.char_val_handle);
        len = 3;
        // The declaration does not store the characteristic's UUID; it is taken from the value
        // record that follows. If that record is not the expected one, only the 3 bytes of
        // property and handle are returned.
        const tGATT_ATTR16 *p_val_attr = (const tGATT_ATTR16 *)p_attr->p_next;
        if (p_val_attr != NULL && p_val_attr->handle == p_val->char_decl.char_val_handle)
          len = (UINT16)(len + gatt_build_uuid_to_stream(&p, gatt_attr_uuid(p_val_attr)));
        break;
      }
      case GATT_UUID_INCLUDE_SERVICE:
        UINT16_TO_STREAM(p, p_val->incl_handle.s_handle);
        UINT16_TO_STREAM(p, p_val->incl_handle.e_handle);
        len = 4;
        // Only a 16-bit service UUID is part of an include declaration, making it 6 bytes long.
        // For longer UUIDs it is 4 bytes, and the client reads the UUID from the included service
        // itself.
        if (p_val->incl_handle.service_type.len == LEN_UUID_16) {
          UINT16_TO_STREAM(p, p_val->incl_handle.service_type.uu.uuid16);
          len += 2;
        }
        break;
      default:
        break;
    }
  }
  *p_len = len;
  if (len > max_len)
    return GATT_NO_RESOURCES;
  memcpy(p_out, value, len);
  return GATT_SUCCESS;
}

// Looks up one attribute and checks permission first, then either fills p_value from the stored
// declaration or passes the request to the application. In the latter case p_len is 0 and the
// returned status is that of the send.
tGATT_STATUS gatts_read_attr_value_by_handle(tGATT_TCB *p_tcb, tGATT_SVC_DB *p_db, UINT8 op_code,
                                             UINT16 handle, UINT16 offset, UINT8 *p_value,
                                             UINT16 *p_len, UINT16 mtu, tGATT_SEC_FLAG sec_flag,
                                             UINT8 key_size, UINT32 trans_id) {
  if (p_db == NULL)
    return GATT_NOT_FOUND;
  for (tGATT_ATTR16 *p_attr = (tGATT_ATTR16 *)p_db->p_attr_list; p_attr != NULL;
       p_attr = (tGATT_ATTR16 *)p_attr->p_next) {
    // Handles ascend, so once a larger one appears the wanted handle is not in this database.
    if (p_attr->handle > handle)
      break;
    if (p_attr->handle != handle)
      continue;
    tGATT_STATUS status =
        gatts_check_attr_readability(p_attr, op_code == GATT_REQ_READ_BLOB, sec_flag, key_size);
    if (status != GATT_SUCCESS)
      return status;
    if (!gatts_attr_is_stored(p_attr)) {
      *p_len = 0;
      return gatts_send_app_read_request(p_tcb, op_code, handle, offset, trans_id);
    }
    // offset plays no part here: a blob read of a declaration has already been refused as
    // GATT_NOT_LONG.
    return gatts_read_stored_value(p_attr, p_value, p_len, mtu);
  }
  return GATT_NOT_FOUND;
}

// Gives the same permission verdict as the read above but fetches nothing and sends nothing to the
// application.
tGATT_STATUS gatts_read_attr_perm_check(tGATT_SVC_DB *p_db, BOOLEAN is_long, UINT16 handle,
                                        tGATT_SEC_FLAG sec_flag, UINT8 key_size) {
  if (p_db == NULL)
    return GATT_NOT_FOUND;
  for (tGATT_ATTR16 *p_attr = (tGATT_ATTR16 *)p_db->p_attr_list; p_attr != NULL;
       p_attr = (tGATT_ATTR16 *)p_attr->p_next) {
    if (p_attr->handle > handle)
      break;
    if (p_attr->handle == handle)
      return gatts_check_attr_readability(p_attr, is_long, sec_flag, key_size);
  }
  return GATT_NOT_FOUND;
}

/* The pair length of a Read By Type Response being built is kept in the buffer's
 * layer_specific: 0 until the first pair fixes it. */
tGATT_STATUS gatts_db_read_attr_value_by_type(tGATT_TCB *p_tcb, tGATT_SVC_DB *p_db, UINT8 op_code,
                                              BT_HDR *p_rsp, UINT16 s_handle, UINT16 e_handle,
                                              tBT_UUID type, UINT16 *p_len, tGATT_SEC_FLAG sec_flag,
                                              UINT8 key_size, UINT32 trans_id,
                                              UINT16 *p_cur_handle) {
  // Stays "not found" until a first pair is added. An early return can still follow finished
  // pairs, so p_rsp->len, not the status alone, tells whether the response holds data.
  tGATT_STATUS status = GATT_NOT_FOUND;
  if (p_db == NULL)
    return status;
  for (tGATT_ATTR16 *p_attr = (tGATT_ATTR16 *)p_db->p_attr_list; p_attr != NULL;
       p_attr = (tGATT_ATTR16 *)p_attr->p_next) {
    if (p_attr->handle > e_handle)
      break;
    if (p_attr->handle < s_handle || !gatt_uuid_compare(type, gatt_attr_uuid(p_attr)))
      continue;
    // A pair needs 2 bytes of handle and at least 1 byte of value.
    if (*p_len < 3)
      return GATT_NO_RESOURCES;
    // Points just behind the pairs already finished: past the header, the offset and the current
    // length.
    UINT8 *p = (UINT8 *)(p_rsp + 1) + p_rsp->offset + p_rsp->len;
    // Written before the checks, but it does not count until p_rsp->len grows, so a failure below
    // leaves no partial pair in the response.
    UINT16_TO_STREAM(p, p_attr->handle);
    tGATT_STATUS rd = gatts_check_attr_readability(p_attr, FALSE, sec_flag, key_size);
    if (rd != GATT_SUCCESS) {
      *p_cur_handle = p_attr->handle;
      return rd;
    }
    // The walk ends here because the value has to come from the application. The handle and
    // transaction id go along with the request.
    if (!gatts_attr_is_stored(p_attr))
      return gatts_send_app_read_request(p_tcb, op_code, p_attr->handle, 0, trans_id);
    UINT16 len = 0;
    if (gatts_read_stored_value(p_attr, p, &len, (UINT16)(*p_len - 2)) != GATT_SUCCESS) {
      *p_cur_handle = p_attr->handle;
      return GATT_NO_RESOURCES;
    }
    // The pairs of one response share a single length. A characteristic with a 16-bit UUID gives 5
    // + 2 = 7; a following one with a 128-bit UUID gives 19 + 2 = 21 and ends the response. As the
    // length is kept in p_rsp, it also binds calls for further services that fill the same buffer.
    UINT16 pair_len = (UINT16)(len + 2);
    if (p_rsp->layer_specific == 0)
      p_rsp->layer_specific = pair_len;
    if (p_rsp->layer_specific != pair_len)
      return GATT_NO_RESOURCES;
    // This commits the pair: the next one starts behind it, and the remaining room shrinks by the
    // same amount.
    p_rsp->len = (UINT16)(p_rsp->len + pair_len);
    *p_len = (UINT16)(*p_len - pair_len);
    status = GATT_SUCCESS;
  }
  return status;
}

// Judges a write and returns a status; the data itself is neither stored nor passed on here. The
// permission is a local copy, so the bit changes below do not affect the record.
tGATT_STATUS gatts_write_attr_perm_check(tGATT_SVC_DB *p_db, UINT8 op_code, UINT16 handle,
                                         UINT16 offset, UINT8 *p_data, UINT16 len,
                                         tGATT_SEC_FLAG sec_flag, UINT8 key_size) {
  const tGATT_ATTR16 *p_attr = (const tGATT_ATTR16 *)gatts_find_attr(p_db, handle);
  if (p_attr == NULL)
    return GATT_NOT_FOUND;
  tGATT_PERM perm = p_attr->permission;
  // Read before perm is altered, because the mask for signed writes also removes the key size
  // bits.
  UINT8 min_key_size = gatts_min_key_size(perm);
  GATT_TRACE_DEBUG("gatts_write_attr_perm_check p_attr->permission =0x%04x min_key_size==0x%04x",
                   perm, min_key_size);

  if (op_code == GATT_SIGN_CMD_WRITE) {
    if (sec_flag & GATT_SEC_FLAG_ENCRYPTED) {
      GATT_TRACE_ERROR("Error!! Signed write on an encrypted link");
      return GATT_INVALID_PDU;
    }
    /* A verified signature is the write's authentication: a value that may be written signed
     * is judged by its signed-write bits alone, whatever encryption it also allows plain
     * writes under. Without them the value's other bits apply. */
    if (perm & GATT_WRITE_SIGNED_PERM)
      perm &= GATT_WRITE_SIGNED_PERM;
    else
      GATT_TRACE_DEBUG("signed write to an attribute without signed-write permission");
  } else if (perm & GATT_WRITE_SIGNED_PERM) {
    /* A plain write carries no signature: the signed-write bits ask for what a signature would
     * have given, an encrypted link, with an authenticated key for the MITM variant. */
    if (perm & GATT_PERM_WRITE_SIGNED)
      perm |= GATT_PERM_WRITE_ENCRYPTED;
    if (perm & GATT_PERM_WRITE_SIGNED_MITM)
      perm |= GATT_PERM_WRITE_ENC_MITM;
    // The signed bits are now expressed as encryption requirements. A value allowing only signed
    // MITM writes, for example, asks a plain write for an authenticated key and an encrypted link.
    perm &= (tGATT_PERM)~GATT_WRITE_SIGNED_PERM;
  }
  // Tested after the conversion, so it judges the bits that apply to this kind of write.
  if (!(perm & GATT_WRITE_ALLOWED)) {
    GATT_TRACE_ERROR("gatts_write_attr_perm_check - GATT_WRITE_NOT_PERMIT");
    return GATT_WRITE_NOT_PERMIT;
  }
  // Unlike the read check, an encrypted link alone does not satisfy this; the key flag must be
  // set.
  if ((perm & (GATT_PERM_WRITE_ENCRYPTED | GATT_PERM_WRITE_SIGNED)) &&
      !(sec_flag & GATT_SEC_FLAG_LKEY_UNAUTHED)) {
    GATT_TRACE_ERROR("gatts_write_attr_perm_check - GATT_INSUF_AUTHENTICATION");
    return GATT_INSUF_AUTHENTICATION;
  }
  if ((perm & (GATT_PERM_WRITE_ENC_MITM | GATT_PERM_WRITE_SIGNED_MITM)) &&
      !(sec_flag & GATT_SEC_FLAG_LKEY_AUTHED)) {
    GATT_TRACE_ERROR("gatts_write_attr_perm_check - GATT_INSUF_AUTHENTICATION: MITM required");
    return GATT_INSUF_AUTHENTICATION;
  }
  // A signed write judged by its signed bits skips this. One to a value with only encrypted-write
  // bits does arrive here and, its link being unencrypted, gets GATT_INSUF_ENCRYPTION.
  if (perm & (GATT_PERM_WRITE_ENCRYPTED | GATT_PERM_WRITE_ENC_MITM)) {
    tGATT_STATUS enc_status = gatts_check_encryption(sec_flag, key_size, min_key_size);
    if (enc_status != GATT_SUCCESS)
      return enc_status;
  }

  tGATT_STATUS status = GATT_SUCCESS;
  BOOLEAN fixed_len = FALSE;
  if (p_attr->uuid_type == GATT_ATTR_UUID_TYPE_16) {
    switch (p_attr->uuid) {
      case GATT_UUID_CHAR_EXT_PROP:
      case GATT_UUID_CHAR_PRESENT_FORMAT:
      case GATT_UUID_CHAR_AGG_FORMAT:
      case GATT_UUID_CHAR_VALID_RANGE:
        // These descriptors cannot be written by a client, whatever permission the application
        // gave them. The verdict is kept in status, so missing data is still reported first as an
        // invalid PDU.
        status = GATT_WRITE_NOT_PERMIT;
        break;
      case GATT_UUID_CHAR_CLIENT_CONFIG:
      case GATT_UUID_CHAR_SRVR_CONFIG:
        // Both configuration descriptors are exactly two bytes long, which the length checks below
        // enforce.
        fixed_len = TRUE;
        break;
      default:
        break;
    }
  }
  // NULL data is accepted with length 0, as an empty write.
  if (p_data == NULL && len != 0)
    return GATT_INVALID_PDU;
  if (fixed_len) {
    // A two-byte value is written in one piece, so a prepared part starting further in is refused
    // before its length is looked at.
    if (op_code == GATT_REQ_PREPARE_WRITE && offset != 0)
      return GATT_NOT_LONG;
    if (len != 2)
      return GATT_INVALID_ATTR_LEN;
  }
  return status;
}
