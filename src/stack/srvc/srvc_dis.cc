/* Device Information: the reader of a peer's characteristics, one after another into one
 * record, and the local service whose values the application sets. */
#include <string.h>

#include "stack/srvc/srvc_int.h"

// Two halves share dis_cb. To read a peer, DIS_ReadDISInfo reserves the engine's channel,
// dis_gatt_c_read_dis_req starts one read, and dis_c_cmpl_cback stores the result in the
// connection block and asks for the next, until dis_deliver hands over the record. The index and
// the callback are single fields, so one read runs at a time for all peers. On the server side
// DIS_SrInit creates the attributes, DIS_SrUpdate fills dis_value and dis_read_attr_value answers
// from it. srvc_eng_init has to run first, as it marks the reader idle.
tDIS_CB dis_cb;

/* The characteristics in reading order; index i has mask bit 1 << i. */
const UINT16 dis_attr_uuid[DIS_MAX_CHAR_NUM] = {
    GATT_UUID_SYSTEM_ID,      GATT_UUID_MODEL_NUMBER_STR, GATT_UUID_SERIAL_NUMBER_STR,
    GATT_UUID_FW_VERSION_STR, GATT_UUID_HW_VERSION_STR,   GATT_UUID_SW_VERSION_STR,
    GATT_UUID_MANU_NAME,      GATT_UUID_IEEE_DATA,        GATT_UUID_PNP_ID};

#define DIS_SERVICE_HANDLES 19 /* the declaration and two handles per characteristic */

// Serves both the local record and those in connection blocks. Each string slot must be null or
// hold a GKI buffer; the slots end up null, so a second call does nothing more.
void dis_free_value(tDIS_VALUE *p_value) {
  for (auto &p_str : p_value->data_string) {
    if (p_str != NULL)
      GKI_freebuf(p_str);
    p_str = NULL;
  }
  memset(p_value, 0, sizeof(*p_value));
}

/* Replaces a string slot with a zero-terminated copy of len bytes; FALSE without a buffer. */
static BOOLEAN dis_store_string(UINT8 **pp_slot, const UINT8 *p_data, UINT16 len) {
  // Longer strings are cut without notice, and null data becomes an empty string rather than an
  // error.
  if (len > DIS_MAX_STRING_LEN)
    len = DIS_MAX_STRING_LEN;
  if (p_data == NULL)
    len = 0;
  // The old buffer goes before the new one is obtained, so p_data must not point into it, and
  // after a failure the slot is null and the old string is lost.
  if (*pp_slot != NULL)
    GKI_freebuf(*pp_slot);
  *pp_slot = (UINT8 *)GKI_getbuf((UINT16)(len + 1));
  if (*pp_slot == NULL)
    return FALSE;
  memset(*pp_slot, 0, len + 1);
  if (len > 0)
    memcpy(*pp_slot, p_data, len);
  return TRUE;
}

// The lowest byte comes first: bytes 0x34 0x12 followed by zeros give 0x1234.
// dis_system_id_to_stream is the inverse.
static UINT64 dis_stream_to_system_id(const UINT8 *p) {
  UINT64 id = 0;
  for (int i = DIS_SYSTEM_ID_SIZE - 1; i >= 0; i--)
    id = (id << 8) | p[i];
  return id;
}

static void dis_system_id_to_stream(UINT8 *p, UINT64 id) {
  for (int i = 0; i < DIS_SYSTEM_ID_SIZE; i++, id >>= 8)
    p[i] = (UINT8)id;
}

/* ---- Reading a peer ---- */

/* Hands the values read to the reader and empties the block, so that a read started from
 * inside the callback begins afresh. */
static void dis_deliver(tSRVC_CLCB *p_clcb) {
  // The callback is taken out and the index set to idle before the call; otherwise DIS_ReadDISInfo
  // would refuse a read started from inside it.
  tDIS_READ_CBACK *p_cback = dis_cb.p_read_dis_cback;
  dis_cb.p_read_dis_cback = NULL;
  dis_cb.dis_read_uuid_idx = DIS_READ_IDLE;
  if (p_clcb == NULL)
    return;
  // This copy takes over the string buffers. Zeroing the block's record afterwards keeps a later
  // clearing of the block from freeing them a second time.
  tDIS_VALUE value = p_clcb->dis_value;
  memset(&p_clcb->dis_value, 0, sizeof(p_clcb->dis_value));
  BD_ADDR bda;
  memcpy(bda, p_clcb->bda, BD_ADDR_LEN);
  if (p_cback != NULL)
    (*p_cback)(bda, &value);
  // The strings live only until the callback returns, so a reader that wants to keep them has to
  // copy them. Its attr_mask tells which values were really read.
  dis_free_value(&value);
}

void dis_gatt_c_read_dis_value_cmpl(UINT16 conn_id) {
  // The block is looked up before the release, and the release comes before the delivery so that
  // the channel is free when the callback runs.
  tSRVC_CLCB *p_clcb = srvc_eng_find_clcb_by_conn_id(conn_id);
  srvc_eng_release_channel(conn_id);
  dis_deliver(p_clcb);
}

void dis_c_link_lost(tSRVC_CLCB *p_clcb) {
  SRVC_TRACE_WARNING("dis_c_link_lost: the read of the peer's Device Information ends");
  p_clcb->cur_srvc_id = SRVC_ID_NONE;
  dis_deliver(p_clcb);
}

/* TRUE while the block's link is open for the engine. */
static BOOLEAN dis_link_open(UINT16 conn_id) {
  tSRVC_CLCB *p_clcb = srvc_eng_find_clcb_by_conn_id(conn_id);
  UINT16 open_id = SRVC_INVALID_CONN_ID;
  return p_clcb != NULL &&
         GATT_GetConnIdIfConnected(srvc_eng_cb.gatt_if, p_clcb->bda, &open_id, BT_TRANSPORT_LE) &&
         open_id == conn_id;
}

// TRUE means a read is under way and its completion will continue the chain. FALSE means nothing
// is left to wait for: the procedure has already been ended here.
BOOLEAN dis_gatt_c_read_dis_req(UINT16 conn_id) {
  tGATT_READ_PARAM param;
  memset(&param, 0, sizeof(param));
  param.service.auth_req = GATT_AUTH_REQ_NONE;
  // Reading by type over the whole handle range finds a characteristic by its UUID, so no service
  // discovery is needed first.
  param.service.s_handle = 0x0001;
  param.service.e_handle = 0xFFFF;
  param.service.uuid.len = LEN_UUID_16;
  /* A link that went down ends the read with what it has. */
  while (dis_cb.dis_read_uuid_idx < DIS_MAX_CHAR_NUM && dis_link_open(conn_id)) {
    param.service.uuid.uu.uuid16 = dis_attr_uuid[dis_cb.dis_read_uuid_idx];
    if (GATTC_Read(conn_id, GATT_READ_BY_TYPE, &param) == GATT_SUCCESS)
      return TRUE;
    SRVC_TRACE_ERROR("Read DISInfo: 0x%04x GATT_Read Failed", param.service.uuid.uu.uuid16);
    // A read that cannot even start costs only that characteristic; the loop goes on with the
    // next.
    dis_cb.dis_read_uuid_idx++;
  }
  dis_gatt_c_read_dis_value_cmpl(conn_id);
  return FALSE;
}

void dis_c_cmpl_cback(tSRVC_CLCB *p_clcb, tGATTC_OPTYPE op, tGATT_STATUS status,
                      tGATT_CL_COMPLETE *p_data) {
  // Other operations are ignored, and an index beyond the table is turned away before it is used
  // to look up a UUID.
  if (op != GATTC_OPTYPE_READ || dis_cb.dis_read_uuid_idx >= DIS_MAX_CHAR_NUM)
    return;
  UINT8 idx = dis_cb.dis_read_uuid_idx;
  UINT16 read_uuid = dis_attr_uuid[idx];
  SRVC_TRACE_EVENT("dis_c_cmpl_cback: 0x%04x status 0x%02x", read_uuid, status);
  if (status == GATT_SUCCESS && p_data != NULL) {
    tDIS_VALUE *p_value = &p_clcb->dis_value;
    UINT16 len = p_data->att_value.len;
    const UINT8 *p = p_data->att_value.value;
    if (len > GATT_MAX_ATTR_LEN)
      len = GATT_MAX_ATTR_LEN;
    if (read_uuid == GATT_UUID_SYSTEM_ID) {
      // A fixed-size value of any other length is dropped with its mask bit left clear, and the
      // chain goes on.
      if (len == DIS_SYSTEM_ID_SIZE) {
        p_value->system_id = dis_stream_to_system_id(p);
        p_value->attr_mask |= DIS_ATTR_SYS_ID_BIT;
      }
    } else if (read_uuid == GATT_UUID_PNP_ID) {
      if (len == DIS_PNP_ID_SIZE) {
        STREAM_TO_UINT8(p_value->pnp_id.vendor_id_src, p);
        STREAM_TO_UINT16(p_value->pnp_id.vendor_id, p);
        STREAM_TO_UINT16(p_value->pnp_id.product_id, p);
        STREAM_TO_UINT16(p_value->pnp_id.product_version, p);
        p_value->attr_mask |= DIS_ATTR_PNP_ID_BIT;
      }
    } else if (dis_store_string(&p_value->data_string[idx - 1], p, len)) {
      // Strings are table entries 1 to 7, in slots 0 to 6. The serial number has index 2, so it
      // goes to slot 1 and sets bit 0x0004.
      p_value->attr_mask |= (tDIS_ATTR_MASK)(1u << idx);
    } else {
      SRVC_TRACE_ERROR("dis_c_cmpl_cback: no buffer, 0x%04x dropped", read_uuid);
    }
  }
  // Advances on failure too, so a characteristic the peer does not have cannot stop the chain.
  dis_cb.dis_read_uuid_idx++;
  dis_gatt_c_read_dis_req(p_clcb->conn_id);
}

BOOLEAN DIS_ReadDISInfo(BD_ADDR peer_bda, tDIS_READ_CBACK *p_cback) {
  if (dis_cb.dis_read_uuid_idx != DIS_READ_IDLE || p_cback == NULL)
    return FALSE;
  // Set before any connection or read starts, because the callbacks that follow depend on both.
  // Each path that gives up below has to undo them, or later reads would be refused.
  dis_cb.p_read_dis_cback = p_cback;
  dis_cb.dis_read_uuid_idx = 0;

  UINT16 conn_id = SRVC_INVALID_CONN_ID;
  if (!GATT_GetConnIdIfConnected(srvc_eng_cb.gatt_if, peer_bda, &conn_id, BT_TRANSPORT_LE))
    conn_id = SRVC_INVALID_CONN_ID;
  SRVC_TRACE_API("DIS_ReadDISInfo: conn_id 0x%04x", conn_id);

  if (!srvc_eng_request_channel(peer_bda, SRVC_ID_DIS)) {
    SRVC_TRACE_ERROR("DIS_ReadDISInfo: no engine block");
    dis_cb.p_read_dis_cback = NULL;
    dis_cb.dis_read_uuid_idx = DIS_READ_IDLE;
    return FALSE;
  }
  if (conn_id != SRVC_INVALID_CONN_ID)
    return dis_gatt_c_read_dis_req(conn_id);

  /* The reads start from the engine's connection callback once the link is up. */
  if (GATT_Connect(srvc_eng_cb.gatt_if, peer_bda, TRUE, BT_TRANSPORT_LE))
    return TRUE;
  /* No connection will come: the reader is free again and the reserved block too. */
  tSRVC_CLCB *p_clcb = srvc_eng_find_clcb_by_bd_addr(peer_bda, BT_TRANSPORT_LE);
  if (p_clcb != NULL) {
    // A block with conn_id 0 was reserved just for this attempt and is given back whole; one that
    // belongs to a live link only gets its channel freed.
    p_clcb->cur_srvc_id = SRVC_ID_NONE;
    if (p_clcb->conn_id == 0)
      memset(p_clcb, 0, sizeof(*p_clcb));
  }
  dis_cb.p_read_dis_cback = NULL;
  dis_cb.dis_read_uuid_idx = DIS_READ_IDLE;
  return FALSE;
}

/* ---- The local service ---- */

BOOLEAN dis_valid_handle_range(UINT16 handle) {
  return dis_cb.enabled && handle >= dis_cb.service_handle && handle <= dis_cb.max_handle;
}

tGATT_STATUS dis_read_attr_value(UINT8, UINT16 handle, tGATT_VALUE *p_value, BOOLEAN is_long) {
  for (UINT8 i = 0; i < DIS_MAX_CHAR_NUM; i++) {
    const tDIS_DB_ENTRY &entry = dis_cb.dis_attr[i];
    if (entry.handle == 0 || entry.handle != handle)
      continue;
    UINT8 *p = p_value->value;
    if (entry.uuid == GATT_UUID_SYSTEM_ID || entry.uuid == GATT_UUID_PNP_ID) {
      // These values are answered whole in one response, so a read that continues at an offset is
      // refused.
      if (is_long)
        return GATT_NOT_LONG;
      if (entry.uuid == GATT_UUID_SYSTEM_ID) {
        dis_system_id_to_stream(p, dis_cb.dis_value.system_id);
        p_value->len = DIS_SYSTEM_ID_SIZE;
      } else {
        const tDIS_PNP_ID &pnp = dis_cb.dis_value.pnp_id;
        UINT8_TO_STREAM(p, pnp.vendor_id_src);
        UINT16_TO_STREAM(p, pnp.vendor_id);
        UINT16_TO_STREAM(p, pnp.product_id);
        UINT16_TO_STREAM(p, pnp.product_version);
        p_value->len = DIS_PNP_ID_SIZE;
      }
      return GATT_SUCCESS;
    }
    const UINT8 *p_str = dis_cb.dis_value.data_string[i - 1];
    UINT16 len = p_str != NULL ? (UINT16)strnlen((const char *)p_str, DIS_MAX_STRING_LEN) : 0;
    UINT16 offset = is_long ? p_value->offset : 0;
    // An offset equal to the length is allowed and gives an empty answer: for a 10-byte string, 10
    // succeeds with length 0 and 11 is refused.
    if (offset > len)
      return GATT_INVALID_OFFSET;
    p_value->len = (UINT16)(len - offset);
    if (p_value->len > 0)
      memcpy(p, p_str + offset, p_value->len);
    return GATT_SUCCESS;
  }
  return GATT_NOT_FOUND;
}

tGATT_STATUS dis_write_attr_value(tGATT_WRITE_REQ *) {
  return GATT_WRITE_NOT_PERMIT;
}

tGATT_STATUS DIS_SrInit(tDIS_ATTR_MASK dis_attr_mask) {
  if (dis_cb.enabled) {
    SRVC_TRACE_ERROR("DIS already initalized");
    return GATT_SUCCESS;
  }
  memset(dis_cb.dis_attr, 0, sizeof(dis_cb.dis_attr));
  // Drops whatever DIS_SrUpdate stored earlier, so the values have to be set after this call.
  dis_free_value(&dis_cb.dis_value);
  dis_cb.service_handle = dis_cb.max_handle = 0;

  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_DEVICE_INFO;
  dis_cb.service_handle =
      GATTS_CreateService(srvc_eng_cb.gatt_if, &uuid, 0, DIS_SERVICE_HANDLES, TRUE);
  if (dis_cb.service_handle == 0) {
    SRVC_TRACE_ERROR("Can not create service, DIS_Init failed!");
    return GATT_ERROR;
  }
  dis_cb.max_handle = (UINT16)(dis_cb.service_handle + DIS_SERVICE_HANDLES);

  /* Every characteristic up to the highest one asked for, so that handles stay in order. */
  for (UINT8 i = 0; i < DIS_MAX_CHAR_NUM && (dis_attr_mask >> i) != 0; i++) {
    uuid.uu.uuid16 = dis_attr_uuid[i];
    dis_cb.dis_attr[i].uuid = dis_attr_uuid[i];
    dis_cb.dis_attr[i].handle = GATTS_AddCharacteristic(dis_cb.service_handle, &uuid,
                                                        GATT_PERM_READ, GATT_CHAR_PROP_BIT_READ);
    SRVC_TRACE_DEBUG("DIS_SrInit: 0x%04x handle 0x%04x", dis_cb.dis_attr[i].uuid,
                     dis_cb.dis_attr[i].handle);
  }
  tGATT_STATUS status =
      GATTS_StartService(srvc_eng_cb.gatt_if, dis_cb.service_handle, GATT_TRANSPORT_LE_BR_EDR);
  dis_cb.enabled = TRUE;
  return status;
}

// Sets one attribute per call. The System ID and PnP ID bits must come alone; among string bits
// the lowest one set is stored and the call returns.
tGATT_STATUS DIS_SrUpdate(tDIS_ATTR_BIT dis_attr_bit, tDIS_ATTR *p_info) {
  if (p_info == NULL)
    return GATT_ILLEGAL_PARAMETER;
  tDIS_VALUE *p_value = &dis_cb.dis_value;
  if (dis_attr_bit == DIS_ATTR_SYS_ID_BIT) {
    p_value->system_id = p_info->system_id;
    p_value->attr_mask |= DIS_ATTR_SYS_ID_BIT;
    return GATT_SUCCESS;
  }
  if (dis_attr_bit == DIS_ATTR_PNP_ID_BIT) {
    p_value->pnp_id = p_info->pnp_id;
    p_value->attr_mask |= DIS_ATTR_PNP_ID_BIT;
    return GATT_SUCCESS;
  }
  for (UINT8 i = 1; i <= DIS_MAX_STRING_DATA; i++) {
    tDIS_ATTR_MASK bit = (tDIS_ATTR_MASK)(1u << i);
    if ((dis_attr_bit & bit) == 0)
      continue;
    if (!dis_store_string(&p_value->data_string[i - 1], p_info->data_str.p_data,
                          p_info->data_str.len)) {
      // dis_store_string has already freed the old string, so the bit must not go on claiming a
      // value.
      p_value->attr_mask &= (tDIS_ATTR_MASK)~bit;
      return GATT_NO_RESOURCES;
    }
    p_value->attr_mask |= bit;
    return GATT_SUCCESS;
  }
  return GATT_ILLEGAL_PARAMETER;
}
