/* LE device manager: the LE control block, advertising data and scan responses, the Flags item
 * that follows the combined BR/EDR and LE modes, advertising parameters and enable, the fast
 * and limited-discoverable timers, the LE state mask, and the dispatch of every LE timer. */
#include <string.h>

#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/qlmr/qlmr_int.h"

// Builds advertising payloads in a fixed-size buffer and drives the advertiser from the LE modes
// kept in inq_var. A mode setter picks event type, addresses and interval, updates the Flags in
// the cached payload, rewrites the parameters with advertising off, then turns it on for a fast
// period whose timer returns through btm_ble_timeout. adv_mode, evt_type and fast_adv_on are
// shared by the setters, start and stop, and describe what was last sent to the controller.
// cur_states mirrors the running LE activities as bits.
UINT8 rmulp_multiAdvMaxNumAdditionalInstances = 16;

/* Advertising needs the host's LE support bit (extended features page 1). */
BOOLEAN btm_ble_host_supported(void) {
  return HCI_LE_HOST_SUPPORTED(btm_cb.devcb.local_lmp_features[1]);
}

void btm_ble_init(void) {
  // Zeroing also leaves p_flags and p_pad of the cached payload NULL, which btm_ble_set_adv_flag
  // reads as "no Flags item yet", and the advertising intervals 0, which the interval helpers read
  // as "not set".
  tBTM_BLE_CB *p = &btm_cb.ble_ctr_cb;
  memset(p, 0, sizeof(*p));
  p->inq_var.scan_type = BTM_BLE_SCAN_MODE_NONE;
  p->inq_var.evt_type = BTM_BLE_NON_CONNECT_EVT;
  // Bits 0 to 2 stand for advertising channels 37, 38 and 39, so 7 uses all three.
  p->inq_var.adv_chnl_map = 7;
  p->scan_int = BTM_BLE_SCAN_PARAM_UNDEF;
  p->scan_win = BTM_BLE_SCAN_PARAM_UNDEF;
}

/* ---- Building advertising data ---- */

/* Writes one AD structure header (length counting the type, then the type). */
static UINT8 *btm_ble_ad_hdr(UINT8 *p, UINT8 data_len, UINT8 type) {
  *p++ = (UINT8)(data_len + 1);
  *p++ = type;
  return p;
}

/* A list of n UUIDs of size u each: all of them when they fit (complete type), otherwise as
 * many as fit (incomplete type). */
static UINT8 *btm_ble_put_uuid_list(UINT8 *p, UINT16 *p_room, UINT8 num, UINT8 u,
                                    const void *p_uuid, UINT8 cmpl_type, UINT8 part_type) {
  UINT8 k = num, type = cmpl_type;
  // The list needs u * num bytes plus a 2-byte header. With 28 bytes of room, 13 UUIDs of 16 bits
  // take 26 + 2 and fit; 14 give 28 >= 27, so k becomes 26 / 2 = 13 and the type says the list is
  // partial.
  if ((UINT16)(u * num) >= (UINT16)(*p_room - 1)) {
    k = (UINT8)((*p_room - 2) / u);
    type = part_type;
  }
  p = btm_ble_ad_hdr(p, (UINT8)(u * k), type);
  for (UINT8 i = 0; i < k; i++) {
    if (u == LEN_UUID_16) {
      UINT16_TO_STREAM(p, ((const UINT16 *)p_uuid)[i]);
    } else {
      UINT32_TO_STREAM(p, ((const UINT32 *)p_uuid)[i]);
    }
  }
  *p_room = (UINT16)(*p_room - (u * k + 2));
  return p;
}

/* A list of 32-bit UUIDs, when the record holds any. */
static BOOLEAN btm_ble_put_uuid32(UINT8 **pp, UINT16 *p_room, const tBTM_BLE_32SERVICE *p_list,
                                  UINT8 cmpl_type, UINT8 part_type) {
  if (p_list == NULL || p_list->num_service == 0 || p_list->p_uuid == NULL)
    return FALSE;
  *pp = btm_ble_put_uuid_list(*pp, p_room, p_list->num_service, LEN_UUID_32, p_list->p_uuid,
                              cmpl_type, part_type);
  return TRUE;
}

/* One 128-bit UUID, only when its 18 bytes fit. */
static BOOLEAN btm_ble_put_uuid128(UINT8 **pp, UINT16 *p_room, const UINT8 *p_uuid, UINT8 type) {
  // 18 is the 2-byte header plus 16 bytes of UUID. A UUID cannot be shortened, so FALSE leaves the
  // write position and room untouched and the caller keeps its mask bit.
  if (*p_room < 18)
    return FALSE;
  UINT8 *p = btm_ble_ad_hdr(*pp, LEN_UUID_128, type);
  ARRAY_TO_STREAM(p, p_uuid, LEN_UUID_128);
  *pp = p;
  *p_room = (UINT16)(*p_room - 18);
  return TRUE;
}

UINT8 *btm_ble_build_adv_data(tBTM_BLE_AD_MASK *p_data_mask, UINT8 **p_dst,
                              tBTM_BLE_ADV_DATA *p_data) {
  // Items are written in a fixed order and each one handled loses its mask bit, so the bits left
  // in *p_data_mask are items without room or without data. *p_dst moves past the last byte
  // written and must start with BTM_BLE_AD_DATA_LEN bytes available. The result points at the
  // Flags value inside the buffer, or is NULL without one.
  tBTM_BLE_AD_MASK mask = *p_data_mask;
  UINT8 *p = *p_dst, *p_flag = NULL;
  UINT16 room = BTM_BLE_AD_DATA_LEN;
  // Nothing is touched for an empty mask, so the callers compute a length of 0.
  if (mask == 0)
    return NULL;

  if (mask & BTM_BLE_AD_BIT_FLAGS) {
    p = btm_ble_ad_hdr(p, 1, BTM_BLE_AD_TYPE_FLAG);
    p_flag = p;
    *p++ = p_data ? p_data->flag : 0;
    // Three bytes are gone: length, type and the value. Every item takes its data size plus 2 from
    // room.
    room = (UINT16)(room - 3);
    mask &= ~BTM_BLE_AD_BIT_FLAGS;
  }
  if (p_data && (mask & BTM_BLE_AD_BIT_APPEARANCE)) {
    p = btm_ble_ad_hdr(p, 2, BTM_BLE_AD_TYPE_APPEARANCE);
    UINT16_TO_STREAM(p, p_data->appearance);
    room = (UINT16)(room - 4);
    mask &= ~BTM_BLE_AD_BIT_APPEARANCE;
  }
  if (mask & BTM_BLE_AD_BIT_DEV_NAME) {
    UINT16 n = (UINT16)strnlen(btm_cb.cfg.bd_name, BTM_MAX_LOC_BD_NAME_LEN);
    // Flags and appearance use at most 7 bytes before this point, so the subtraction cannot wrap.
    // In a 31-byte payload with both present, room is 24 and a is 22: a 25-character name is cut
    // to 22 and sent as a shortened name.
    UINT16 a = (UINT16)(room - 2);
    if (n > a) {
      p = btm_ble_ad_hdr(p, (UINT8)a, BTM_BLE_AD_TYPE_NAME_SHORT);
      ARRAY_TO_STREAM(p, btm_cb.cfg.bd_name, a);
      room = 0;
    } else {
      p = btm_ble_ad_hdr(p, (UINT8)n, BTM_BLE_AD_TYPE_NAME_CMPL);
      ARRAY_TO_STREAM(p, btm_cb.cfg.bd_name, n);
      room = (UINT16)(room - (n + 2));
    }
    mask &= ~BTM_BLE_AD_BIT_DEV_NAME;
  }
  /* From here on, fewer than 3 bytes of room leave only the proprietary step. */
  if (room < 3 || p_data == NULL)
    goto proprietary;
  if ((mask & BTM_BLE_AD_BIT_MANU) && p_data->p_manu && p_data->p_manu->len &&
      p_data->p_manu->p_val) {
    UINT16 len = p_data->p_manu->len;
    // Same test as len + 2 <= room. With 10 bytes of room, 8 bytes of data go in whole, while 12
    // are cut to 8 and use up the payload; the mask bit is cleared in both cases.
    if (len < room - 1) {
      p = btm_ble_ad_hdr(p, (UINT8)len, BTM_BLE_AD_TYPE_MANU);
      room = (UINT16)(room - (len + 2));
    } else {
      len = (UINT16)(room - 2);
      p = btm_ble_ad_hdr(p, (UINT8)len, BTM_BLE_AD_TYPE_MANU);
      room = 0;
    }
    ARRAY_TO_STREAM(p, p_data->p_manu->p_val, len);
    mask &= ~BTM_BLE_AD_BIT_MANU;
  }
  if (room < 3)
    goto proprietary;
  if (mask & BTM_BLE_AD_BIT_TX_PWR) {
    p = btm_ble_ad_hdr(p, 1, BTM_BLE_AD_TYPE_TX_PWR);
    *p++ = p_data->tx_power;
    room = (UINT16)(room - 3);
    mask &= ~BTM_BLE_AD_BIT_TX_PWR;
  }
  if (room < 3)
    goto proprietary;
  if ((mask & BTM_BLE_AD_BIT_SERVICE) && p_data->p_services && p_data->p_services->num_service &&
      p_data->p_services->p_uuid) {
    p = btm_ble_put_uuid_list(p, &room, p_data->p_services->num_service, LEN_UUID_16,
                              p_data->p_services->p_uuid, BTM_BLE_AD_TYPE_16SRV_CMPL,
                              BTM_BLE_AD_TYPE_16SRV_PART);
    mask &= ~BTM_BLE_AD_BIT_SERVICE;
  }
  if (room < 3)
    goto proprietary;
  if ((mask & BTM_BLE_AD_BIT_SERVICE_32) &&
      btm_ble_put_uuid32(&p, &room, p_data->p_service_32b, BTM_BLE_AD_TYPE_32SRV_CMPL,
                         BTM_BLE_AD_TYPE_32SRV_PART))
    mask &= ~BTM_BLE_AD_BIT_SERVICE_32;
  if (room < 3)
    goto proprietary;
  if ((mask & BTM_BLE_AD_BIT_SERVICE_128) && p_data->p_services_128b &&
      btm_ble_put_uuid128(&p, &room, p_data->p_services_128b->uuid128,
                          p_data->p_services_128b->list_cmpl ? BTM_BLE_AD_TYPE_128SRV_CMPL
                                                             : BTM_BLE_AD_TYPE_128SRV_PART))
    mask &= ~BTM_BLE_AD_BIT_SERVICE_128;
  if (room < 3)
    goto proprietary;
  /* Solicitations take one type whether all fit or not. */
  if ((mask & BTM_BLE_AD_BIT_SERVICE_32SOL) &&
      btm_ble_put_uuid32(&p, &room, p_data->p_sol_service_32b, BTM_BLE_AD_TYPE_32SOL_SRV_UUID,
                         BTM_BLE_AD_TYPE_32SOL_SRV_UUID))
    mask &= ~BTM_BLE_AD_BIT_SERVICE_32SOL;
  if (room < 3)
    goto proprietary;
  if ((mask & BTM_BLE_AD_BIT_SERVICE_128SOL) && p_data->p_sol_service_128b &&
      btm_ble_put_uuid128(&p, &room, p_data->p_sol_service_128b->uuid128,
                          BTM_BLE_AD_TYPE_128SOL_SRV_UUID))
    mask &= ~BTM_BLE_AD_BIT_SERVICE_128SOL;
  if (room < 3)
    goto proprietary;
  if ((mask & BTM_BLE_AD_BIT_SERVICE_DATA) && p_data->p_service_data &&
      p_data->p_service_data->len && p_data->p_service_data->p_val) {
    tBTM_BLE_SERVICE_DATA *p_sd = p_data->p_service_data;
    UINT16 u = p_sd->service_uuid.len;
    UINT8 type = BTM_BLE_AD_TYPE_SERVICE_DATA;
    if (u == LEN_UUID_32)
      type = BTM_BLE_AD_TYPE_32SERVICE_DATA;
    else if (u != LEN_UUID_16) {
      u = LEN_UUID_128; /* only the 16 stored bytes exist */
      type = BTM_BLE_AD_TYPE_128SERVICE_DATA;
    }
    // The UUID must fit whole with at least one byte of data behind it. With 20 bytes of room and
    // a 128-bit UUID, 16 + 2 < 20 passes, and 5 bytes of data are cut to c = 20 - 16 - 2 = 2.
    if (u + 2 < room) {
      UINT16 c = (u + p_sd->len + 2 <= room) ? p_sd->len : (UINT16)(room - u - 2);
      p = btm_ble_ad_hdr(p, (UINT8)(u + c), type);
      if (u == LEN_UUID_16) {
        UINT16_TO_STREAM(p, p_sd->service_uuid.uu.uuid16);
      } else if (u == LEN_UUID_32) {
        UINT32_TO_STREAM(p, p_sd->service_uuid.uu.uuid32);
      } else {
        ARRAY_TO_STREAM(p, p_sd->service_uuid.uu.uuid128, LEN_UUID_128);
      }
      ARRAY_TO_STREAM(p, p_sd->p_val, c);
      room = (UINT16)(room - (u + c + 2));
      mask &= ~BTM_BLE_AD_BIT_SERVICE_DATA;
    } else {
      BTM_TRACE_WARNING("service data does not fit");
    }
  }
  if (room < 3)
    goto proprietary;
  // The item needs 2 header bytes and two 16-bit values. With 3 to 5 bytes left it is skipped and
  // its mask bit stays set.
  if ((mask & BTM_BLE_AD_BIT_INT_RANGE) && room >= 6) {
    p = btm_ble_ad_hdr(p, 4, BTM_BLE_AD_TYPE_INT_RANGE);
    UINT16_TO_STREAM(p, p_data->int_range.low);
    UINT16_TO_STREAM(p, p_data->int_range.hi);
    room = (UINT16)(room - 6);
    mask &= ~BTM_BLE_AD_BIT_INT_RANGE;
  }

proprietary:
  if (p_data && (mask & BTM_BLE_AD_BIT_PROPRIETARY) && p_data->p_proprietary) {
    tBTM_BLE_PROPRIETARY *p_prop = p_data->p_proprietary;
    for (UINT8 i = 0; p_prop->p_elem && i < p_prop->num_elem; i++) {
      tBTM_BLE_PROP_ELEM *p_elem = &p_prop->p_elem[i];
      // An element is written whole or not at all, and the first one that does not fit ends the
      // loop, so a shorter one behind it is not tried. An empty element needs no value pointer.
      if (p_elem->len + 1 < room && (p_elem->len == 0 || p_elem->p_val)) {
        p = btm_ble_ad_hdr(p, p_elem->len, p_elem->adv_type);
        ARRAY_TO_STREAM(p, p_elem->p_val, p_elem->len);
        room = (UINT16)(room - (p_elem->len + 2));
      } else {
        BTM_TRACE_WARNING("data exceed max adv packet length");
        break;
      }
    }
    mask &= ~BTM_BLE_AD_BIT_PROPRIETARY;
  }
  *p_data_mask = mask;
  *p_dst = p;
  return p_flag;
}

tBTM_STATUS BTM_BleWriteAdvData(tBTM_BLE_AD_MASK data_mask, tBTM_BLE_ADV_DATA *p_data) {
  tBTM_BLE_LOCAL_ADV_DATA *p_adv = &btm_cb.ble_ctr_cb.inq_var.adv_data;
  BTM_TRACE_API("BTM_BleWriteAdvData ");
  if (!btm_ble_host_supported())
    return BTM_ILLEGAL_VALUE;
  memset(p_adv, 0, sizeof(*p_adv));
  p_adv->data_mask = (UINT16)data_mask;
  UINT8 *p = p_adv->ad_data;
  tBTM_BLE_AD_MASK mask = data_mask;
  p_adv->p_flags = btm_ble_build_adv_data(&mask, &p, p_data);
  // p_pad marks the end of the cached payload. btm_ble_set_adv_flag appends there when no Flags
  // item was written, and otherwise changes the byte p_flags points at.
  p_adv->p_pad = p;
  // A partial payload is still sent; data_mask is reduced to what it really contains.
  if (mask) {
    BTM_TRACE_ERROR("Partial data write into ADV");
    p_adv->data_mask = (UINT16)(p_adv->data_mask & ~mask);
  }
  if (!btsnd_hcic_ble_set_adv_data((UINT8)(p - p_adv->ad_data), p_adv->ad_data))
    return BTM_NO_RESOURCES;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_BleWriteScanRsp(tBTM_BLE_AD_MASK data_mask, tBTM_BLE_ADV_DATA *p_data) {
  BTM_TRACE_API("BTM_BleWriteScanRsp");
  if (!btm_ble_host_supported())
    return BTM_ILLEGAL_VALUE;
  // The scan response is built on the stack and, unlike the advertising data, not kept; only
  // whether one exists is remembered.
  UINT8 rsp[BTM_BLE_AD_DATA_LEN];
  memset(rsp, 0, sizeof(rsp));
  UINT8 *p = rsp;
  btm_ble_build_adv_data(&data_mask, &p, p_data);
  UINT8 len = (UINT8)(p - rsp);
  if (!btsnd_hcic_ble_set_scan_rsp_data(len, rsp))
    return BTM_ILLEGAL_VALUE;
  // This decides the event type of non-connectable advertising: scannable when a response exists,
  // plain non-connectable otherwise.
  btm_cb.ble_ctr_cb.inq_var.scan_rsp = len > 0;
  return BTM_SUCCESS;
}

UINT8 btm_ble_stream_adv_data(UINT8 num_elem, tBTM_BLE_ADV_ELEM *p_elem, UINT8 *p_dst) {
  UINT16 total = 0;
  if (p_elem == NULL || num_elem == 0)
    return 0;
  for (UINT8 i = 0; i < num_elem; i++) {
    tBTM_BLE_ADV_ELEM *e = &p_elem[i];
    // The size is checked before anything of the element is written, so p_dst is never overrun.
    // With a 31-byte limit and 28 bytes used, an element of 2 data bytes needs 28 + 2 + 2 = 32 and
    // the whole call yields 0.
    if (total + e->len + 2 > BTM_BLE_AD_DATA_LEN || (e->len && e->p_ad_data == NULL)) {
      BTM_TRACE_ERROR("btm_ble_stream_adv_data ADV data length error");
      return 0;
    }
    p_dst[total] = (UINT8)(e->len + 1);
    p_dst[total + 1] = e->ad_type;
    if (e->len)
      memcpy(&p_dst[total + 2], e->p_ad_data, e->len);
    total = (UINT16)(total + e->len + 2);
    BTM_TRACE_DEBUG("btm_ble_stream_adv_data streamed %d bytes", total);
  }
  return (UINT8)total;
}

tBTM_STATUS BTM_BleWriteAdvRawData(UINT8 num_elem, tBTM_BLE_ADV_ELEM *p_elem) {
  UINT8 buf[BTM_BLE_AD_DATA_LEN];
  memset(buf, 0, sizeof(buf));
  // Raw data goes straight to the controller; the cached payload and its Flags pointer are not
  // changed.
  UINT8 len = btm_ble_stream_adv_data(num_elem, p_elem, buf);
  return btsnd_hcic_ble_set_adv_data(len, buf) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_BleWriteRawScanRsp(UINT8 num_elem, tBTM_BLE_ADV_ELEM *p_elem) {
  UINT8 buf[BTM_BLE_AD_DATA_LEN];
  memset(buf, 0, sizeof(buf));
  UINT8 len = btm_ble_stream_adv_data(num_elem, p_elem, buf);
  if (!btsnd_hcic_ble_set_scan_rsp_data(len, buf))
    return BTM_NO_RESOURCES;
  btm_cb.ble_ctr_cb.inq_var.scan_rsp = len != 0;
  return BTM_SUCCESS;
}

/* Looks for an AD structure of a type among the first max_len bytes; nothing outside them is
 * read, and a structure whose data would run past them ends the search. */
UINT8 *btm_ble_find_ad(UINT8 *p_adv, UINT16 max_len, UINT8 type, UINT8 *p_length) {
  UINT16 off = 0;
  *p_length = 0;
  if (p_adv == NULL)
    return NULL;
  // For the bytes 02 01 06 03 03 0F 18 and type 3, the first structure has type 1 and moves off to
  // 3; the second matches, giving a length of 2 and a pointer to offset 5. A zero length byte ends
  // the data early.
  while (off + 1 < max_len) {
    UINT8 length = p_adv[off];
    if (length == 0 || off + 1 + length > max_len)
      break;
    if (p_adv[off + 1] == type) {
      *p_length = (UINT8)(length - 1);
      return &p_adv[off + 2];
    }
    off = (UINT16)(off + 1 + length);
  }
  return NULL;
}

/* The search covers the received-report cache: the buffer holds its 62 bytes or ends with a
 * zero length byte. */
UINT8 *BTM_CheckAdvData(UINT8 *p_adv, UINT8 type, UINT8 *p_length) {
  return btm_ble_find_ad(p_adv, BTM_BLE_CACHE_ADV_DATA_MAX, type, p_length);
}

/* ---- Flags ---- */

void btm_ble_set_adv_flag(UINT16 connect_mode, UINT16 disc_mode) {
  tBTM_BLE_LOCAL_ADV_DATA *p_adv = &btm_cb.ble_ctr_cb.inq_var.adv_data;
  UINT8 old_flag = p_adv->p_flags ? *p_adv->p_flags : 0;
  UINT8 flag = old_flag;
  // The BR/EDR halves of both modes decide this bit: it is set only when the device is neither
  // discoverable nor connectable over BR/EDR. Callers must therefore pass the combined modes, not
  // just the LE bits.
  if ((disc_mode & BTM_BR_INQUIRY_MASK) == 0 && (connect_mode & 0x0001) == 0)
    flag |= BTM_BLE_BREDR_NOT_SPT;
  else
    flag &= (UINT8)~BTM_BLE_BREDR_NOT_SPT;
  if (HCI_SIMUL_LE_BREDR_SUPPORTED(btm_cb.devcb.local_lmp_features[0]))
    flag |= BTM_BLE_DMT_CONTROLLER_SPT | BTM_BLE_DMT_HOST_SPT;
  else
    flag &= (UINT8) ~(BTM_BLE_DMT_CONTROLLER_SPT | BTM_BLE_DMT_HOST_SPT);
  // Limited and general discoverable exclude each other in the Flags, so setting one clears the
  // other, and limited wins if both are requested.
  if (disc_mode & BTM_BLE_LIMITED_DISCOVERABLE) {
    flag |= BTM_BLE_LIMIT_DISC_FLAG;
    flag &= (UINT8)~BTM_BLE_GEN_DISC_FLAG;
  } else {
    flag &= (UINT8) ~(BTM_BLE_LIMIT_DISC_FLAG | BTM_BLE_GEN_DISC_FLAG);
    if (disc_mode & BTM_BLE_GENERAL_DISCOVERABLE)
      flag |= BTM_BLE_GEN_DISC_FLAG;
  }
  // The setters call this on every mode change; an unchanged value costs no command to the
  // controller.
  if (flag == old_flag)
    return;
  BTM_TRACE_DEBUG("btm_ble_update_adv_flag new=0x%x", flag);
  if (p_adv->p_flags) {
    BTM_TRACE_DEBUG("btm_ble_update_adv_flag old=0x%x", old_flag);
    *p_adv->p_flags = flag;
  } else {
    if (p_adv->p_pad == NULL)
      p_adv->p_pad = p_adv->ad_data;
    // The Flags item needs 3 bytes. With 29 of 31 used only 2 are left, so the cached payload is
    // emptied and the Flags become its only item.
    if (BTM_BLE_AD_DATA_LEN - (p_adv->p_pad - p_adv->ad_data) < 3) {
      memset(p_adv->ad_data, 0, sizeof(p_adv->ad_data));
      p_adv->p_pad = p_adv->ad_data;
      p_adv->data_mask = 0;
    }
    p_adv->p_pad = btm_ble_ad_hdr(p_adv->p_pad, 1, BTM_BLE_AD_TYPE_FLAG);
    p_adv->p_flags = p_adv->p_pad;
    *p_adv->p_pad++ = flag;
  }
  // The whole cached payload is sent again, since the controller replaces its advertising data as
  // a unit.
  if (btsnd_hcic_ble_set_adv_data((UINT8)(p_adv->p_pad - p_adv->ad_data), p_adv->ad_data))
    p_adv->data_mask |= BTM_BLE_AD_BIT_FLAGS;
}

/* ---- Event type, addresses and intervals ---- */

UINT8 btm_set_conn_mode_adv_init_addr(tBTM_BLE_INQ_CB *p_cb, BD_ADDR_PTR p_peer_addr_ptr,
                                      tBLE_ADDR_TYPE *p_peer_addr_type,
                                      tBLE_ADDR_TYPE *p_own_addr_type) {
  UINT8 evt_type;
  if (p_cb->connectable_mode & BTM_BLE_CONNECTABLE_MASK) {
    // directed_conn is used directly as the event type. For directed advertising the peer is the
    // stored address, and the own address type stays what the caller filled in.
    evt_type = p_cb->directed_conn;
    if (evt_type == BTM_BLE_CONNECT_DIR_EVT || evt_type == BTM_BLE_CONNECT_LO_DUTY_DIR_EVT) {
      *p_peer_addr_type = p_cb->direct_bda.type;
      memcpy(p_peer_addr_ptr, p_cb->direct_bda.bda, BD_ADDR_LEN);
      return evt_type;
    }
  } else {
    evt_type = p_cb->scan_rsp ? BTM_BLE_DISCOVER_EVT : BTM_BLE_NON_CONNECT_EVT;
  }
  // The own address type is only overwritten when privacy is on, so the caller must set it before
  // the call.
  if (btm_cb.ble_ctr_cb.privacy_mode != BTM_PRIVACY_NONE)
    *p_own_addr_type = BLE_ADDR_RANDOM;
  *p_peer_addr_type = BLE_ADDR_PUBLIC;
  memset(p_peer_addr_ptr, 0, BD_ADDR_LEN);
  return evt_type;
}

void btm_ble_select_adv_interval(tBTM_BLE_INQ_CB *p_cb, UINT8 evt_type, UINT16 *p_adv_int_min,
                                 UINT16 *p_adv_int_max) {
  // The stored intervals count only as a pair: with just one of them set, both come from the
  // defaults for the event type.
  if (p_cb->adv_interval_min && p_cb->adv_interval_max) {
    *p_adv_int_min = p_cb->adv_interval_min;
    *p_adv_int_max = p_cb->adv_interval_max;
    return;
  }
  switch (evt_type) {
    case BTM_BLE_CONNECT_EVT:
    case BTM_BLE_CONNECT_LO_DUTY_DIR_EVT:
      *p_adv_int_min = *p_adv_int_max = BTM_BLE_GAP_ADV_FAST_INT;
      break;
    case BTM_BLE_CONNECT_DIR_EVT:
      *p_adv_int_min = BTM_BLE_GAP_ADV_DIR_MIN_INT;
      *p_adv_int_max = BTM_BLE_GAP_ADV_DIR_MAX_INT;
      break;
    case BTM_BLE_DISCOVER_EVT:
    case BTM_BLE_NON_CONNECT_EVT:
      *p_adv_int_min = *p_adv_int_max = BTM_BLE_GAP_ADV_INT;
      break;
    default:
      *p_adv_int_min = *p_adv_int_max = BTM_BLE_GAP_ADV_SLOW_INT;
      break;
  }
}

/* The stored interval, or the slow one where it is 0. */
static UINT16 btm_ble_int_or_slow(UINT16 interval) {
  return interval ? interval : BTM_BLE_GAP_ADV_SLOW_INT;
}

/* ---- LE states ---- */

static tBTM_BLE_STATE_MASK btm_ble_evt_state_bit(UINT8 evt_type) {
  // The result 0 for an unknown type is what makes btm_ble_start_adv refuse it before any command
  // is sent.
  switch (evt_type) {
    case BTM_BLE_CONNECT_EVT:
      return BTM_BLE_STATE_CONN_ADV_BIT;
    case BTM_BLE_CONNECT_DIR_EVT:
      return BTM_BLE_STATE_HI_DUTY_DIR_ADV_BIT;
    case BTM_BLE_DISCOVER_EVT:
      return BTM_BLE_STATE_SCAN_ADV_BIT;
    case BTM_BLE_NON_CONNECT_EVT:
      return BTM_BLE_STATE_NON_CONN_ADV_BIT;
    case BTM_BLE_CONNECT_LO_DUTY_DIR_EVT:
      return BTM_BLE_STATE_LO_DUTY_DIR_ADV_BIT;
    default:
      return 0;
  }
}

BOOLEAN btm_ble_topology_check(tBTM_BLE_STATE_MASK request_state_mask) {
  // Without a registered handler every combination of LE activities is allowed; otherwise the
  // handler's answer is final.
  if (btu_cb.p_vs_evt_hdlr == NULL)
    return TRUE;
  tBTU_TOPOLOGY_CHECK check;
  check.request_state_mask = request_state_mask;
  return btu_cb.p_vs_evt_hdlr(BTU_VS_TOPOLOGY_CHECK_EVT, &check);
}

BOOLEAN btm_ble_set_topology_mask(tBTM_BLE_STATE_MASK request_state_mask) {
  btm_cb.ble_ctr_cb.cur_states |= (request_state_mask & BTM_BLE_STATE_ALL_MASK);
  return TRUE;
}

BOOLEAN btm_ble_clear_topology_mask(tBTM_BLE_STATE_MASK request_state_mask) {
  btm_cb.ble_ctr_cb.cur_states &= (tBTM_BLE_STATE_MASK) ~(request_state_mask);
  return TRUE;
}

void btm_ble_update_link_topology_mask(UINT8 link_role, BOOLEAN increase) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  // The role indexes link_count, so a value above slave must not get past here.
  if (link_role > HCI_ROLE_SLAVE)
    return;
  // The connection bits are cleared and rebuilt from the counts. When one of two master links
  // drops, the count goes from 2 to 1 and the master bit is set again; it stays clear only at 0.
  btm_ble_clear_topology_mask(BTM_BLE_STATE_ALL_CONN_MASK);
  if (increase)
    p_cb->link_count[link_role]++;
  else if (p_cb->link_count[link_role] > 0)
    p_cb->link_count[link_role]--;
  if (p_cb->link_count[HCI_ROLE_MASTER])
    btm_ble_set_topology_mask(BTM_BLE_STATE_MASTER_BIT);
  if (p_cb->link_count[HCI_ROLE_SLAVE])
    btm_ble_set_topology_mask(BTM_BLE_STATE_SLAVE_BIT);
  /* A new slave link means the controller stopped advertising. */
  if (link_role == HCI_ROLE_SLAVE && increase) {
    // No disable command is needed here; the state is simply brought in line, so that the next
    // mode setter sees advertising as off and undirected.
    p_cb->inq_var.adv_mode = BTM_BLE_ADV_DISABLE;
    p_cb->inq_var.directed_conn = BTM_BLE_CONN_UNDIRECTED;
    btm_ble_clear_topology_mask(BTM_BLE_STATE_ALL_ADV_MASK);
  }
}

/* ---- Advertising on and off ---- */

tBTM_STATUS btm_ble_start_adv(void) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  // The event type must match the parameters last written, because it decides which state is
  // checked and recorded.
  tBTM_BLE_STATE_MASK state_bit = btm_ble_evt_state_bit(p_cb->evt_type);
  if (state_bit == 0) {
    BTM_TRACE_ERROR("unknown adv event : %d", p_cb->evt_type);
    return BTM_WRONG_MODE;
  }
  if (!btm_ble_topology_check(state_bit))
    return BTM_WRONG_MODE;
  if (p_cb->evt_type != BTM_BLE_CONNECT_DIR_EVT &&
      p_cb->evt_type != BTM_BLE_CONNECT_LO_DUTY_DIR_EVT)
    btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_ADV);
  // A filter policy other than 0 uses the white list. Queued changes go out now because the
  // controller refuses them once filtered advertising is on, and the flag tells
  // btm_update_dev_to_white_list to pause advertising.
  if (p_cb->afp) {
    btm_execute_wl_dev_operation();
    btm_cb.ble_ctr_cb.wl_state |= BTM_BLE_WL_ADV;
  }
  if (!btsnd_hcic_ble_set_adv_enable(BTM_BLE_ADV_ENABLE)) {
    p_cb->adv_mode = BTM_BLE_ADV_DISABLE;
    btm_cb.ble_ctr_cb.wl_state &= (UINT8)~BTM_BLE_WL_ADV;
    return BTM_NO_RESOURCES;
  }
  // The mode is set as soon as the command is sent, before the controller answers;
  // btm_ble_write_adv_enable_complete takes it back on an error.
  p_cb->adv_mode = BTM_BLE_ADV_ENABLE;
  btm_ble_set_topology_mask(state_bit);
  return BTM_SUCCESS;
}

tBTM_STATUS btm_ble_stop_adv(void) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  BTM_TRACE_DEBUG("btm_ble_stop_adv");
  // Stopping while already off succeeds without a command, so callers can stop unconditionally
  // before writing parameters.
  if (p_cb->adv_mode != BTM_BLE_ADV_ENABLE)
    return BTM_SUCCESS;
  if (!btsnd_hcic_ble_set_adv_enable(BTM_BLE_ADV_DISABLE))
    return BTM_NO_RESOURCES;
  p_cb->adv_mode = BTM_BLE_ADV_DISABLE;
  // Clearing this makes the next btm_ble_apply_adv write its parameters again, even if event type
  // and address type are unchanged.
  p_cb->fast_adv_on = FALSE;
  btm_cb.ble_ctr_cb.wl_state &= (UINT8)~BTM_BLE_WL_ADV;
  btm_ble_clear_topology_mask(BTM_BLE_STATE_ALL_ADV_MASK);
  return BTM_SUCCESS;
}

void btm_ble_write_adv_enable_complete(UINT8 *p) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  // Start and stop set adv_mode ahead of the answer, so a failure status means the opposite is
  // true: a failed enable turns 1 back into 0, a failed disable turns 0 back into 1.
  if (p && p[0] != HCI_SUCCESS)
    p_cb->adv_mode = p_cb->adv_mode ? BTM_BLE_ADV_DISABLE : BTM_BLE_ADV_ENABLE;
}

/* ---- Modes ---- */

/* The parameters a mode setter worked out for the advertising it wants. */
typedef struct {
  UINT8 evt_type;
  tBLE_ADDR_TYPE own_addr_type;
  tBLE_ADDR_TYPE peer_addr_type;
  // The target of directed advertising; all zero with a public type otherwise.
  BD_ADDR peer_addr;
  // Both intervals are filled by btm_ble_choose_adv only. Code that calls
  // btm_set_conn_mode_adv_init_addr itself leaves them unset and passes its own values to the
  // controller.
  UINT16 adv_int_min;
  UINT16 adv_int_max;
} tBTM_BLE_ADV_CHOICE;

static void btm_ble_choose_adv(tBTM_BLE_INQ_CB *p_cb, tBTM_BLE_ADV_CHOICE *c) {
  // The own address type comes first because the next call only overwrites it under privacy, and
  // the interval comes last because it depends on the event type.
  c->own_addr_type = btm_cb.ble_ctr_cb.addr_mgnt_cb.own_addr_type;
  c->evt_type =
      btm_set_conn_mode_adv_init_addr(p_cb, c->peer_addr, &c->peer_addr_type, &c->own_addr_type);
  btm_ble_select_adv_interval(p_cb, c->evt_type, &c->adv_int_min, &c->adv_int_max);
}

/* Writes new parameters when the event type or own address type changed or the fast period
 * is over, then starts advertising unless it is on. */
static tBTM_STATUS btm_ble_apply_adv(tBTM_BLE_INQ_CB *p_cb, tBTM_BLE_ADV_CHOICE *c) {
  if (c->evt_type != p_cb->evt_type || c->own_addr_type != p_cb->adv_addr_type ||
      !p_cb->fast_adv_on) {
    // A controller refuses new advertising parameters while advertising is on, so it is stopped
    // first and started again below.
    btm_ble_stop_adv();
    if (!btsnd_hcic_ble_write_adv_params(c->adv_int_min, c->adv_int_max, c->evt_type,
                                         c->own_addr_type, c->peer_addr_type, c->peer_addr,
                                         p_cb->adv_chnl_map, p_cb->afp))
      return BTM_NO_RESOURCES;
    p_cb->adv_addr_type = c->own_addr_type;
    // Recorded before btm_ble_start_adv, which reads evt_type to pick its state bit.
    p_cb->evt_type = c->evt_type;
  }
  if (p_cb->adv_mode != BTM_BLE_ADV_ENABLE)
    return btm_ble_start_adv();
  return BTM_SUCCESS;
}

/* Shared tail of the mode setters: advertising left on runs fast for 30 s. */
static void btm_ble_adv_mode_tail(tBTM_BLE_INQ_CB *p_cb) {
  // The mode is tested instead of the status, so a setter that found advertising already running
  // also begins a new fast period.
  if (p_cb->adv_mode == BTM_BLE_ADV_ENABLE) {
    p_cb->fast_adv_on = TRUE;
    btu_start_timer(&p_cb->fast_adv_timer, BTU_TTYPE_BLE_GAP_FAST_ADV, 30);
  } else {
    btm_ble_disable_resolving_list(BTM_BLE_RL_ADV, TRUE);
  }
}

tBTM_STATUS btm_ble_set_discoverability(UINT16 combined_mode) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  UINT16 mode = combined_mode & BTM_BLE_DISCOVERABLE_MASK;
  tBTM_STATUS status = BTM_SUCCESS;
  BTM_TRACE_API("btm_ble_set_discoverability mode=0x%0x combined_mode=0x%x", mode, combined_mode);
  if (mode > BTM_BLE_GENERAL_DISCOVERABLE)
    return BTM_ILLEGAL_VALUE;
  // Stored before the choice and the decision below, and kept so that btm_ble_set_connectability
  // knows advertising is still needed when connectability ends.
  p_cb->discoverable_mode = mode;
  tBTM_BLE_ADV_CHOICE c;
  btm_ble_choose_adv(p_cb, &c);
  // The old fast period ends here; btm_ble_adv_mode_tail starts a new one if advertising is on
  // afterwards.
  btu_stop_timer(&p_cb->fast_adv_timer);
  BTM_TRACE_API("evt_type=0x%x p-cb->evt_type=0x%x ", c.evt_type, p_cb->evt_type);
  if (mode != BTM_BLE_NON_DISCOVERABLE || p_cb->connectable_mode) {
    // This call changes discoverability only, so the connectable half comes from the stored BR/EDR
    // and LE mode. btm_ble_set_connectability does the reverse.
    btm_ble_set_adv_flag(btm_cb.btm_inq_vars.connectable_mode, combined_mode);
    status = btm_ble_apply_adv(p_cb, &c);
  } else {
    status = btm_ble_stop_adv();
    btm_ble_disable_resolving_list(BTM_BLE_RL_ADV, TRUE);
  }
  btm_ble_adv_mode_tail(p_cb);
  // The timer runs only if the mode took effect; when it expires, btm_ble_lim_disc_timeout takes
  // the limited bit out of the Flags.
  if (status == BTM_SUCCESS && mode == BTM_BLE_LIMITED_DISCOVERABLE) {
    BTM_TRACE_API("start timer for limited disc mode duration=%d (180 secs)", 180);
    btu_start_timer(&p_cb->inq_timer_ent, BTU_TTYPE_BLE_GAP_LIM_DISC, 180);
  }
  return status;
}

tBTM_STATUS btm_ble_set_connectability(UINT16 combined_mode) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  UINT16 mode = combined_mode & BTM_BLE_CONNECTABLE_MASK;
  tBTM_STATUS status = BTM_SUCCESS;
  BTM_TRACE_API("btm_ble_set_connectability mode=0x%0x combined_mode=0x%x", mode, combined_mode);
  p_cb->connectable_mode = mode;
  tBTM_BLE_ADV_CHOICE c;
  btm_ble_choose_adv(p_cb, &c);
  btu_stop_timer(&p_cb->fast_adv_timer);
  // Advertising must go on while either mode asks for it; only when both are off is it stopped.
  if (mode || p_cb->discoverable_mode) {
    btm_ble_set_adv_flag(combined_mode, btm_cb.btm_inq_vars.discoverable_mode);
    status = btm_ble_apply_adv(p_cb, &c);
  } else if (p_cb->adv_mode == BTM_BLE_ADV_ENABLE) {
    status = btm_ble_stop_adv();
    btm_ble_disable_resolving_list(BTM_BLE_RL_ADV, TRUE);
  }
  btm_ble_adv_mode_tail(p_cb);
  return status;
}

tBTM_STATUS BTM_BleSetConnMode(UINT8 conn_mode) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  BTM_TRACE_API("BTM_BleSetConnMode %d", conn_mode);
  if (!btm_ble_host_supported())
    return BTM_ILLEGAL_VALUE;
  if (conn_mode != BTM_BLE_CONN_UNDIRECTED && conn_mode != BTM_BLE_CONN_DIRECTED_HIGH &&
      conn_mode != BTM_BLE_CONN_DIRECTED_LOW)
    return BTM_ILLEGAL_VALUE;
  // Stored first, because btm_ble_set_connectability takes the event type from it. In
  // non-connectable mode the value has no effect until the device becomes connectable.
  p_cb->directed_conn = conn_mode;
  /* The BR/EDR half of the combined mode keeps the Flags right. */
  return btm_ble_set_connectability(
      (UINT16)((btm_cb.btm_inq_vars.connectable_mode & ~BTM_BLE_CONNECTABLE_MASK) |
               p_cb->connectable_mode));
}

/* ---- Parameters, filter policy, broadcast ---- */

static BOOLEAN btm_ble_adv_int_valid(UINT16 v) {
  return (v >= BTM_BLE_ADV_INT_MIN && v <= BTM_BLE_ADV_INT_MAX) || v == 0xFFFF;
}

tBTM_STATUS BTM_BleSetAdvParams(UINT16 adv_int_min, UINT16 adv_int_max, tBLE_BD_ADDR *p_dir_bda,
                                UINT8 chnl_map) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  BTM_TRACE_API("BTM_BleSetAdvParams");
  if (!btm_ble_host_supported())
    return BTM_ILLEGAL_VALUE;
  // Both values are checked before anything is stored, so a rejected call leaves the old
  // parameters in force.
  if (!btm_ble_adv_int_valid(adv_int_min) || !btm_ble_adv_int_valid(adv_int_max))
    return BTM_ILLEGAL_VALUE;
  p_cb->adv_interval_min = adv_int_min;
  p_cb->adv_interval_max = adv_int_max;
  p_cb->adv_chnl_map = chnl_map;
  if (p_dir_bda)
    memcpy(&p_cb->direct_bda, p_dir_bda, sizeof(tBLE_BD_ADDR));
  BTM_TRACE_API("update params for an active adv");
  // Must be read before the stop, which clears adv_mode; without it running advertising would not
  // come back.
  BOOLEAN was_on = p_cb->adv_mode == BTM_BLE_ADV_ENABLE;
  btm_ble_stop_adv();
  tBTM_BLE_ADV_CHOICE c;
  c.own_addr_type = btm_cb.ble_ctr_cb.addr_mgnt_cb.own_addr_type;
  c.evt_type =
      btm_set_conn_mode_adv_init_addr(p_cb, c.peer_addr, &c.peer_addr_type, &c.own_addr_type);
  // Keeps the stored type equal to the one written next, since btm_ble_start_adv derives its state
  // bit from it.
  p_cb->evt_type = c.evt_type;
  btsnd_hcic_ble_write_adv_params(p_cb->adv_interval_min, p_cb->adv_interval_max, c.evt_type,
                                  c.own_addr_type, c.peer_addr_type, c.peer_addr,
                                  p_cb->adv_chnl_map, p_cb->afp);
  if (was_on)
    btm_ble_start_adv();
  return BTM_SUCCESS;
}

void BTM_BleReadAdvParams(UINT16 *adv_int_min, UINT16 *adv_int_max, tBLE_BD_ADDR *p_dir_bda,
                          UINT8 *p_chnl_map) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  // Without LE host support the outputs are not written, so the caller should set them beforehand.
  // An interval reads 0 until one has been stored.
  if (!btm_ble_host_supported())
    return;
  *adv_int_min = p_cb->adv_interval_min;
  *adv_int_max = p_cb->adv_interval_max;
  if (p_dir_bda)
    memcpy(p_dir_bda, &p_cb->direct_bda, sizeof(tBLE_BD_ADDR));
  *p_chnl_map = p_cb->adv_chnl_map;
}

BOOLEAN BTM_BleUpdateAdvFilterPolicy(UINT8 adv_policy) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  BTM_TRACE_API("BTM_BleUpdateAdvFilterPolicy");
  if (!btm_ble_host_supported())
    return FALSE;
  // The same policy again must not interrupt running advertising.
  if (adv_policy == p_cb->afp)
    return TRUE;
  // Stored before the restart, so that btm_ble_start_adv sends the queued white-list changes if
  // the new policy uses the list.
  p_cb->afp = adv_policy;
  BOOLEAN was_on = p_cb->adv_mode == BTM_BLE_ADV_ENABLE;
  btm_ble_stop_adv();
  tBTM_BLE_ADV_CHOICE c;
  c.own_addr_type = p_cb->adv_addr_type;
  c.evt_type =
      btm_set_conn_mode_adv_init_addr(p_cb, c.peer_addr, &c.peer_addr_type, &c.own_addr_type);
  p_cb->evt_type = c.evt_type;
  p_cb->adv_addr_type = c.own_addr_type;
  // Intervals that were never set are 0, which the controller would reject, so the slow interval
  // stands in for them.
  btsnd_hcic_ble_write_adv_params(
      btm_ble_int_or_slow(p_cb->adv_interval_min), btm_ble_int_or_slow(p_cb->adv_interval_max),
      c.evt_type, c.own_addr_type, c.peer_addr_type, c.peer_addr, p_cb->adv_chnl_map, p_cb->afp);
  if (was_on)
    btm_ble_start_adv();
  return TRUE;
}

tBTM_STATUS BTM_BleBroadcast(BOOLEAN start) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  if (!btm_ble_host_supported())
    return BTM_ILLEGAL_VALUE;
  if (start) {
    // There is only one advertiser, so a broadcast cannot start while connectable or discoverable
    // advertising is running.
    if (p_cb->adv_mode != BTM_BLE_ADV_DISABLE) {
      BTM_TRACE_ERROR("Can not %s Broadcast, device %s in Broadcast mode", "Start", "already");
      return BTM_WRONG_MODE;
    }
    // A broadcast is never connectable; a stored scan response makes it scannable, so that
    // scanners can ask for the response.
    UINT8 evt_type = p_cb->scan_rsp ? BTM_BLE_DISCOVER_EVT : BTM_BLE_NON_CONNECT_EVT;
    if (btsnd_hcic_ble_write_adv_params(btm_ble_int_or_slow(p_cb->adv_interval_min),
                                        btm_ble_int_or_slow(p_cb->adv_interval_max), evt_type,
                                        btm_cb.ble_ctr_cb.addr_mgnt_cb.own_addr_type,
                                        p_cb->direct_bda.type, p_cb->direct_bda.bda,
                                        p_cb->adv_chnl_map, p_cb->afp))
      p_cb->evt_type = evt_type;
    return btm_ble_start_adv();
  }
  // Stopping does not tell a broadcast from other advertising: whatever is on is switched off.
  tBTM_STATUS status = btm_ble_stop_adv();
  btm_ble_disable_resolving_list(BTM_BLE_RL_ADV, TRUE);
  return status;
}

/* ---- After a connection attempt ---- */

void btm_ble_update_mode_operation(UINT8 link_role, BD_ADDR bd_addr, UINT8 status) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  // The controller has ended directed advertising by itself, so only the host state is reset.
  // Going back to undirected makes the connectability call below choose ordinary connectable
  // advertising.
  if (status == HCI_ERR_DIRECTED_ADVERTISING_TIMEOUT) {
    p_cb->adv_mode = BTM_BLE_ADV_DISABLE;
    p_cb->directed_conn = BTM_BLE_CONN_UNDIRECTED;
    btm_ble_clear_topology_mask(BTM_BLE_STATE_ALL_ADV_MASK);
  }
  // A handler that returns TRUE has taken over the restart of advertising. Otherwise, or without a
  // handler, the connectable mode is applied again, since the attempt may have ended advertising.
  if ((btu_cb.p_vs_evt_hdlr == NULL ||
       !btu_cb.p_vs_evt_hdlr(BTU_VS_MULTI_ADV_REENABLE_EVT, NULL)) &&
      (p_cb->connectable_mode & BTM_BLE_CONNECTABLE_MASK))
    btm_ble_set_connectability(
        (UINT16)(btm_cb.btm_inq_vars.connectable_mode | BTM_BLE_CONNECTABLE));
  // The initiator must be free first. Waiting direct connections go ahead of the background
  // connection, which resumes only if none could be started.
  if (btm_cb.ble_ctr_cb.conn_state == BTM_BLE_CONN_IDLE &&
      status != HCI_ERR_HOST_REJECT_RESOURCES) {
    if (!btm_send_pending_direct_conn())
      btm_ble_resume_bg_conn();
  }
}

/* ---- Timers ---- */

/* The fast period is over: advertising goes on at the slow interval. */
static void btm_ble_fast_adv_timer_timeout(void) {
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  // Advertising may have been stopped since the timer was started; it must not be switched back on
  // here.
  if (p_cb->adv_mode != BTM_BLE_ADV_ENABLE)
    return;
  // Besides allowing new parameters, this clears fast_adv_on, and btm_ble_start_adv does not set
  // it again. The next mode setter therefore rewrites the parameters and begins another fast
  // period.
  btm_ble_stop_adv();
  tBTM_BLE_ADV_CHOICE c;
  c.own_addr_type = btm_cb.ble_ctr_cb.addr_mgnt_cb.own_addr_type;
  c.evt_type =
      btm_set_conn_mode_adv_init_addr(p_cb, c.peer_addr, &c.peer_addr_type, &c.own_addr_type);
  p_cb->evt_type = c.evt_type;
  btsnd_hcic_ble_write_adv_params(BTM_BLE_GAP_ADV_SLOW_INT, BTM_BLE_GAP_ADV_SLOW_INT, c.evt_type,
                                  c.own_addr_type, c.peer_addr_type, c.peer_addr,
                                  p_cb->adv_chnl_map, p_cb->afp);
  btm_ble_start_adv();
}

/* The limited-discoverable period is over: only the Flags change. */
static void btm_ble_lim_disc_timeout(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // The bit has to leave the stored mode before the next call, which works the Flags out from that
  // mode and sends them only because they now differ.
  p_inq->discoverable_mode &= (UINT16)~BTM_BLE_LIMITED_DISCOVERABLE;
  btm_ble_set_adv_flag(p_inq->connectable_mode, p_inq->discoverable_mode);
}

void btm_ble_timeout(TIMER_LIST_ENT *p_tle) {
  // The event was chosen when the timer was started and is all that tells the timers apart, so a
  // new LE timer needs its own case here; an unknown event is ignored.
  switch (p_tle->event) {
    case BTU_TTYPE_BLE_INQUIRY:
      btm_ble_stop_inquiry();
      break;
    case BTU_TTYPE_BLE_GAP_LIM_DISC:
      btm_ble_lim_disc_timeout();
      break;
    case BTU_TTYPE_BLE_RANDOM_ADDR:
      btm_ble_raddr_timeout(p_tle);
      break;
    case BTU_TTYPE_BLE_GAP_FAST_ADV:
      btm_ble_fast_adv_timer_timeout();
      break;
    case BTU_TTYPE_BLE_OBSERVE:
      btm_ble_stop_observe();
      break;
    default:
      break;
  }
}
