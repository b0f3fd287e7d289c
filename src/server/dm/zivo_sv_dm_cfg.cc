/* Server device-management configuration: requests 100 (get) and 101 (set), the validation
 * of a set request, enabling and disabling Bluetooth, and the application of the items, first
 * in the server task, then in the stack task on a private copy of the request. */
#include "server/dm/zivo_sv_dm.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "stack/btm/btm_ble_api.h"

#include <string.h>

#define ZIVO_SV_DM_VSC_TBFC_SCAN 0xFCFA
#define ZIVO_SV_DM_ADV_DATA_BUF_SIZE 88

// The record is drawn as a fixed 88-byte buffer, while zivo_sv_dm_set_ble_adv_config clears
// sizeof(tBTM_BLE_ADV_DATA) bytes of it. If the structure outgrew the buffer, that clearing would
// run past its end, so the build stops here instead.
static_assert(sizeof(tBTM_BLE_ADV_DATA) <= ZIVO_SV_DM_ADV_DATA_BUF_SIZE);

/* Request 100: the configuration as it stands; every byte not listed stays 0. */
void zivo_sv_dm_get_config_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *, UINT16) {
  // The reply is built in a pool buffer that stays this function's own: it is sent, then freed
  // below. Without a buffer the client gets a bare status under the same reply identifier.
  tZIVO_DM_MSGID_GET_CONFIG_CMD_RSP *p_rsp =
      (tZIVO_DM_MSGID_GET_CONFIG_CMD_RSP *)GKI_getbuf(sizeof(tZIVO_DM_MSGID_GET_CONFIG_CMD_RSP));
  tZIVO_MSG_ID reply = (tZIVO_MSG_ID)(ZIVO_DM_MSGID_GET_CONFIG_CMD | ZIVO_MSGID_REPLY);
  if (p_rsp == NULL) {
    zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_DM_NO_RESOURCES);
    return;
  }
  // A pool buffer arrives with whatever its last user left in it. Clearing it keeps those bytes
  // from reaching the client and gives unset fields, such as the chip identifier before it is
  // known, a defined 0.
  memset(p_rsp, 0, sizeof(*p_rsp));
  tZIVO_DM_GET_CONFIG *p = &p_rsp->config;
  const tZIVO_SV_DM_CB *p_cb = &zivo_sv_dm_cb;
  p->enable = p_cb->enable;
  p->discoverable = p_cb->discoverable;
  p->connectable = p_cb->connectable;
  p->ble_discoverable = p_cb->ble_discoverable;
  p->ble_connectable = p_cb->ble_connectable;
  bdcpy(p->bd_addr, p_cb->bd_addr);
  memcpy(p->name, p_cb->name, sizeof(BD_NAME));
  memcpy(p->class_of_device, p_cb->class_of_device, DEV_CLASS_LEN);
  p->first_disabled_channel = p_cb->first_disabled_channel;
  p->last_disabled_channel = p_cb->last_disabled_channel;
  p->page_scan_interval = p_cb->page_scan_interval;
  p->page_scan_window = p_cb->page_scan_window;
  p->inquiry_scan_interval = p_cb->inquiry_scan_interval;
  p->inquiry_scan_window = p_cb->inquiry_scan_window;
  p->tx_power = p_cb->tx_power;
  p->qlmr_mask = p_cb->qlmr_mask;
  p->eir_length = p_cb->eir_length;
  // Only the held length is copied, and a set request longer than ZIVO_DM_EIR_DATA_MAX is refused
  // before it can be held. The tail of the array stays 0.
  memcpy(p->eir_data, p_cb->eir_data, p_cb->eir_length);
  p->dual_stack_mode = p_cb->dual_stack_mode;
  if (p_cb->chip_id_done)
    p->chip_id = p_cb->chip_id;
  else
    APPL_TRACE_DEBUG("Chip ID was not attained yet!");
  // The two 3D paths keep their master address and threshold separately, so each is asked through
  // its own getter. The transmit data exist on the synchronisation profile path alone and read as
  // 0 in legacy mode.
  if (p_cb->support_3d_sync_profile)
    zivo_sv_dm_3ds_get_qlmr_mask_config(p->master_3d_bd_addr, &p->path_loss_threshold,
                                        &p->tx_data_3d);
  else
    zivo_sv_dm_3dtv_get_qlmr_mask_config(p->master_3d_bd_addr, &p->path_loss_threshold);
  zivo_sv_send_control_data_to_client(client_num, reply, p_rsp, sizeof(*p_rsp));
  GKI_freebuf(p_rsp);
}

// TRUE means refused. Both values count baseband slots of 0.625 ms, so the smallest interval,
// 0x0012, is 18 slots or 11.25 ms. The window may equal the interval but not exceed it: interval
// 0x0800 with window 0x0012 passes, interval 0x0012 with window 0x0013 does not.
static BOOLEAN zivo_sv_dm_bad_scan_param(UINT16 interval, UINT16 window) {
  return window < 0x0011 || window > 0x1000 || interval < 0x0012 || interval > 0x1000 ||
         window > interval;
}

/* The counts inside the LE advertising data are the client's: each one must fit the array it
 * counts, since the data are copied by them. */
static BOOLEAN zivo_sv_dm_bad_adv_config(const tZIVO_DM_BLE_ADV_CONFIG *p) {
  // These limits hold whether or not adv_data_mask selects the item, so a stray count refuses the
  // request even when its data would not be used. The element count has to be tested before the
  // loop below, which indexes the array by it.
  if (p->len > ZIVO_DM_BLE_AD_DATA_LEN || p->service_data_len > ZIVO_DM_BLE_AD_DATA_LEN ||
      p->num_service > ZIVO_DM_BLE_NUM_SERVICE ||
      p->proprietary.num_elem > ZIVO_DM_BLE_NUM_PROP_ELEM)
    return TRUE;
  for (UINT8 i = 0; i < p->proprietary.num_elem; i++) {
    if (p->proprietary.elem[i].len > ZIVO_DM_BLE_PROP_ELEM_LEN)
      return TRUE;
  }
  return FALSE;
}

/* Runs every check on a set request; the result is the last error found, or 0. */
static tZIVO_STATUS zivo_sv_dm_check_config(tZIVO_CLIENT_NB client_num,
                                            const tZIVO_DM_SET_CONFIG *p, BOOLEAN *p_reply_now) {
  // The checks do not stop at the first error; a later one overwrites the status. With the
  // synchronisation profile supported, a mask with both master and slave set first gives
  // ZIVO_BAD_PARAM and ends as ZIVO_DM_NOT_COMPILED.
  tZIVO_STATUS status = ZIVO_SUCCESS;
  tZIVO_DM_CONFIG_MASK mask = p->config_mask;
  *p_reply_now = FALSE;
  if (mask & ZIVO_DM_CONFIG_DUAL_STACK_MODE_MASK) {
    // zivo_sv_dm_set_config recognises a stack switch by comparing the whole mask with this one
    // bit. Combined with another item, the switch would be passed over there without a word, so
    // the combination is refused here.
    if (mask != ZIVO_DM_CONFIG_DUAL_STACK_MODE_MASK) {
      APPL_TRACE_ERROR("DualStackMode Request is exclusive");
      status = ZIVO_BAD_PARAM;
    }
    if (p->dual_stack_mode == zivo_sv_dm_cb.dual_stack_mode) {
      APPL_TRACE_ERROR("DualStackMode already switched in mode=%d", p->dual_stack_mode);
      status = ZIVO_BAD_PARAM;
    }
    // The mode later indexes the direction table in zivo_sv_dm_set_config, which has no range
    // check of its own. A new mode needs both this limit and that table extended.
    if (p->dual_stack_mode > ZIVO_DM_DUAL_STACK_MODE_BTC_LITE) {
      APPL_TRACE_ERROR("Bad DualStackMode mode=%d requested", p->dual_stack_mode);
      status = ZIVO_BAD_PARAM;
    }
  }
  if (mask & ZIVO_DM_CONFIG_QLMR_MASK) {
    if ((p->qlmr_mask & ZIVO_DM_3D_MASTER) && (p->qlmr_mask & ZIVO_DM_3D_SLAVE)) {
      APPL_TRACE_ERROR("ERROR Bad 3DTV parameter");
      status = ZIVO_BAD_PARAM;
    }
    // The slave role is open to the legacy path alone; with the synchronisation profile supported
    // it is refused before any 3D state changes.
    if ((p->qlmr_mask & ZIVO_DM_3D_SLAVE) && zivo_sv_dm_cb.support_3d_sync_profile) {
      APPL_TRACE_ERROR("ERROR 3D Slave not compiled");
      status = ZIVO_DM_NOT_COMPILED;
    }
    if (!zivo_sv_dm_cb.support_3d_sync_profile)
      zivo_sv_dm_cb.dm_3dtv_client_num = client_num;
  }
  // This length later drives the copy into the held data, so it must be bounded before the request
  // is taken in. A length of 0 is accepted and leaves no additional data configured.
  if ((mask & ZIVO_DM_CONFIG_EIR_MASK) && p->eir_length > ZIVO_DM_EIR_DATA_MAX) {
    APPL_TRACE_ERROR("ERROR eir_length too big");
    status = ZIVO_BAD_PARAM;
  }
  if ((mask & ZIVO_DM_CONFIG_EIR_UUID_MASK) && p->add_remove_eir_param.UUID.len != LEN_UUID_128) {
    APPL_TRACE_ERROR("ERROR uuid128 uuid length incorrect : len = %d",
                     p->add_remove_eir_param.UUID.len);
    status = ZIVO_BAD_PARAM;
  }
  if ((mask & ZIVO_DM_CONFIG_PAGE_SCAN_PARAM_MASK) &&
      zivo_sv_dm_bad_scan_param(p->page_scan_interval, p->page_scan_window)) {
    APPL_TRACE_ERROR("ERROR Bad PageScan parameter");
    status = ZIVO_BAD_PARAM;
  }
  if ((mask & ZIVO_DM_CONFIG_INQ_SCAN_PARAM_MASK) &&
      zivo_sv_dm_bad_scan_param(p->inquiry_scan_interval, p->inquiry_scan_window)) {
    APPL_TRACE_ERROR("ERROR Bad InquiryScan parameter");
    status = ZIVO_BAD_PARAM;
  }
  if ((mask & ZIVO_DM_CONFIG_BLE_ADV_CONFIG_MASK) && zivo_sv_dm_bad_adv_config(&p->adv_config)) {
    APPL_TRACE_ERROR("ERROR Bad BLE advertising data counts");
    status = ZIVO_BAD_PARAM;
  }
  if (mask & ZIVO_DM_CONFIG_CHANNEL_MASK) {
    UINT8 first = p->first_disabled_channel;
    UINT8 last = p->last_disabled_channel;
    // Both ends are included in the disabled range, so a difference of 58 disables 59 channels and
    // leaves 20 of the 79, the fewest that adaptive hopping may use. A range of 0 to 58 passes,
    // while 10 to 69, with a difference of 59, is refused.
    if (first > 79 || last > 79 || first > last || last - first > 58) {
      APPL_TRACE_ERROR("ERROR Bad AFH index parameters");
      // A bad range is answered at once, ahead of the enable and disable handling. A request that
      // does not enable Bluetooth while it is off is still told "not enabled", as it would be with
      // a good range.
      status = (!p->enable && !zivo_sv_dm_cb.enable) ? ZIVO_DM_BT_NOT_ENABLED : ZIVO_BAD_PARAM;
      *p_reply_now = TRUE;
    }
  }
  return status;
}

/* Takes the request in: until its own part has run, no completion of a step still pending
 * from an init answers it. */
static void zivo_sv_dm_set_config_client(tZIVO_CLIENT_NB client_num) {
  // The status is reset before the request bit goes up, since the first failed setting is recorded
  // into it and must not meet an error left by the previous request.
  zivo_sv_dm_cb.set_config_status = ZIVO_SUCCESS;
  // The snapshot is taken before the request bit is added, so it holds just the steps that were
  // already pending when this request came in.
  zivo_sv_dm_cb.earlier_req_mask = zivo_sv_dm_cb.int_req_mask.load();
  zivo_sv_dm_cb.int_req_mask |= ZIVO_SV_DM_INT_REQUEST;
  zivo_sv_dm_cb.set_config_client_num = client_num;
  zivo_sv_dm_cb.set_config_conn_id = zivo_sv_client_conn_id(client_num);
}

/* Bluetooth's enable or disable, once the request is taken in: one that could not be posted
 * (no buffer, or a disable still under way) lets the request go again and answers it "no
 * resources", so that the next request is taken. */
static void zivo_sv_dm_set_config_posted(tZIVO_CLIENT_NB client_num, tBTA_STATUS status) {
  if (status == BTA_SUCCESS)
    return;
  APPL_TRACE_ERROR("zivo_sv_dm_set_config: Bluetooth %s not posted",
                   zivo_sv_dm_cb.new_bt_config.enable ? "enable" : "disable");
  // This undoes zivo_sv_dm_set_config_client and drops the stored enable. The client number must
  // return to none, because the handler turns away new requests for as long as it names a client.
  zivo_sv_dm_cb.new_bt_config.enable = FALSE;
  zivo_sv_dm_cb.int_req_mask &= (tZIVO_SV_DM_INT)~ZIVO_SV_DM_INT_REQUEST;
  zivo_sv_dm_cb.set_config_client_num = ZIVO_CLIENT_NONE;
  zivo_sv_dm_cb.set_config_conn_id = ZIVO_CONN_ID_NONE;
  zivo_sv_send_control_status_to_client(
      client_num, (tZIVO_MSG_ID)(ZIVO_DM_MSGID_SET_CONFIG_CMD | ZIVO_MSGID_REPLY),
      ZIVO_DM_NO_RESOURCES);
}

// The request is copied, checked, then either answered with an error or taken in. Once it is taken
// in, the answer comes from the completion of its steps, or from the failure paths when something
// could not be posted. The copy belongs to this function and is freed on each way out, so whatever
// runs later needs a copy of its own.
void zivo_sv_dm_set_config_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  tZIVO_MSG_ID reply = (tZIVO_MSG_ID)(ZIVO_DM_MSGID_SET_CONFIG_CMD | ZIVO_MSGID_REPLY);
  if (!zivo_sv_check_req_length(client_num, ZIVO_DM_MSGID_SET_CONFIG_CMD, length,
                                sizeof(tZIVO_DM_SET_CONFIG)))
    return;
  tZIVO_DM_SET_CONFIG *p_cfg = (tZIVO_DM_SET_CONFIG *)GKI_getbuf(sizeof(tZIVO_DM_SET_CONFIG));
  if (p_cfg == NULL) {
    zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_DM_NO_RESOURCES);
    return;
  }
  memcpy(p_cfg, p_buffer, sizeof(*p_cfg));
  // The client's name may fill its array without a terminator. The last byte is forced to 0 here,
  // because the name is handed on as a C string.
  p_cfg->name[BD_NAME_LEN - 1] = 0;

  // A client number in this field means that an earlier request is still unanswered, and one
  // request is handled at a time. The test has to come before the lines below, which overwrite the
  // held mask and, for a 3D item, the legacy 3D client.
  if (zivo_sv_dm_cb.set_config_client_num != ZIVO_CLIENT_NONE) {
    zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_DM_ALREADY_IN_PROGRESS);
    GKI_freebuf(p_cfg);
    return;
  }
  zivo_sv_dm_cb.config_mask = p_cfg->config_mask;
  BOOLEAN reply_now;
  tZIVO_STATUS status = zivo_sv_dm_check_config(client_num, p_cfg, &reply_now);
  if (reply_now) {
    zivo_sv_send_control_status_to_client(client_num, reply, status);
  } else if (!p_cfg->enable) {
    // With Bluetooth already off, "not enabled" takes precedence over an error found by the
    // checks.
    if (!zivo_sv_dm_cb.enable) {
      zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_DM_BT_NOT_ENABLED);
    } else if (status != ZIVO_SUCCESS) {
      zivo_sv_send_control_status_to_client(client_num, reply, status);
    } else {
      // The request is taken in before the disable is posted, so that a completion arriving
      // quickly already finds the client to answer. The same order is used for enabling.
      zivo_sv_dm_set_config_client(client_num);
      APPL_TRACE_DEBUG("Application disable Bluetooth");
      zivo_sv_dm_set_config_posted(client_num, BTA_DisableBluetooth());
    }
  } else if (status != ZIVO_SUCCESS) {
    zivo_sv_send_control_status_to_client(client_num, reply, status);
  } else {
    zivo_sv_dm_set_config_client(client_num);
    // With Bluetooth on, the items are applied straight away. With it off, the whole request is
    // kept in new_bt_config while the enable is under way, since the local copy is freed at the
    // end of this function.
    if (zivo_sv_dm_cb.enable) {
      zivo_sv_dm_set_config(p_cfg);
    } else {
      memcpy(&zivo_sv_dm_cb.new_bt_config, p_cfg, sizeof(*p_cfg));
      zivo_sv_dm_set_config_posted(client_num, BTA_EnableBluetooth(zivo_sv_dm_security_cback));
    }
  }
  GKI_freebuf(p_cfg);
}

/* A setting that no buffer carried: a value the module holds stays the one the controller has,
 * and the request is answered "no resources" once its steps are done, so that the client asks
 * again. */
static void zivo_sv_dm_set_config_not_posted(void) {
  APPL_TRACE_ERROR("zivo_sv_dm_set_config: a setting found no buffer");
  // The exchange succeeds only while the status is still ZIVO_SUCCESS, so the first error recorded
  // for a request is kept and later ones do not replace it. The status is atomic because
  // completions run in another task.
  tZIVO_STATUS none = ZIVO_SUCCESS;
  zivo_sv_dm_cb.set_config_status.compare_exchange_strong(none, ZIVO_DM_NO_RESOURCES);
}

/* Reports a setting's post: TRUE when it was posted. */
static BOOLEAN zivo_sv_dm_posted(tBTA_STATUS status) {
  // Callers that hold the value themselves use the result to decide whether to update or restore
  // it. The others ignore it, as the failure has already been recorded for the answer.
  if (status == BTA_SUCCESS)
    return TRUE;
  zivo_sv_dm_set_config_not_posted();
  return FALSE;
}

/* Completion of the advertising data write (stack task): the record and its parts go back to
 * their pools. */
static void zivo_sv_dm_free_ble_adv_config(tBTM_BLE_ADV_DATA *p) {
  // A null pointer stands for an item that was not selected or found no buffer, which is why the
  // record must be cleared before it is filled. Each part's data go before the part itself, since
  // the pointer to them is read from it.
  if (p == NULL)
    return;
  if (p->p_manu != NULL) {
    if (p->p_manu->p_val != NULL)
      GKI_freebuf(p->p_manu->p_val);
    GKI_freebuf(p->p_manu);
  }
  if (p->p_services != NULL) {
    if (p->p_services->p_uuid != NULL)
      GKI_freebuf(p->p_services->p_uuid);
    GKI_freebuf(p->p_services);
  }
  if (p->p_service_data != NULL) {
    if (p->p_service_data->p_val != NULL)
      GKI_freebuf(p->p_service_data->p_val);
    GKI_freebuf(p->p_service_data);
  }
  if (p->p_sol_service_128b != NULL)
    GKI_freebuf(p->p_sol_service_128b);
  if (p->p_services_128b != NULL)
    GKI_freebuf(p->p_services_128b);
  if (p->p_proprietary != NULL) {
    if (p->p_proprietary->p_elem != NULL) {
      // num_elem counts the elements that were really filled in. The rest of the array was never
      // written, so going by its full size would free stray pointers.
      for (UINT8 i = 0; i < p->p_proprietary->num_elem; i++) {
        if (p->p_proprietary->p_elem[i].p_val != NULL)
          GKI_freebuf(p->p_proprietary->p_elem[i].p_val);
      }
      GKI_freebuf(p->p_proprietary->p_elem);
    }
    GKI_freebuf(p->p_proprietary);
  }
  GKI_freebuf(p);
}

// Used for the standard advertising and scan response data, whose record is parked in
// zivo_sv_dm_cb.adv_data. The pointer is cleared before the step is reported, because that report
// may end the request and let a new one store its own record.
static void zivo_sv_dm_free_ble_adv_config_cback(tBTA_STATUS status) {
  zivo_sv_dm_free_ble_adv_config(zivo_sv_dm_cb.adv_data);
  zivo_sv_dm_cb.adv_data = NULL;
  zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_BLE_ADV, status);
}

/* A pool buffer holding a copy of len bytes, or null. */
static UINT8 *zivo_sv_dm_copy_buf(const void *p_src, UINT16 len) {
  // A length of 0 still draws one byte, so null means a failed allocation and nothing else. An
  // empty service list is therefore kept as a list with a count of 0 instead of being left out.
  UINT8 *p = (UINT8 *)GKI_getbuf(len ? len : 1);
  if (p == NULL) {
    APPL_TRACE_ERROR("zivo_sv_dm_set_ble_adv_config memory allocate error");
    return NULL;
  }
  if (len)
    memcpy(p, p_src, len);
  return p;
}

// Returns null when no buffer is available, and the caller stores that as it is, which leaves the
// item out of the record.
static tBTM_BLE_128SERVICE *zivo_sv_dm_copy_128(const tZIVO_DM_BLE_128SERVICE *p_src) {
  tBTM_BLE_128SERVICE *p = (tBTM_BLE_128SERVICE *)GKI_getbuf(sizeof(tBTM_BLE_128SERVICE));
  if (p == NULL) {
    APPL_TRACE_ERROR("zivo_sv_dm_set_ble_adv_config memory allocate error");
    return NULL;
  }
  p->list_cmpl = p_src->list_cmpl;
  memcpy(p->uuid128, p_src->uuid128, sizeof(p->uuid128));
  return p;
}

/* Fills the device manager's advertising-data record from the client's; an item whose buffer
 * cannot be had is left out. The counts were checked with the request. */
static void zivo_sv_dm_fill_adv_data(tBTM_BLE_ADV_DATA *p_data, const tZIVO_DM_BLE_ADV_CONFIG *p) {
  tZIVO_DM_BLE_AD_MASK mask = p->adv_data_mask;
  if (mask & BTM_BLE_AD_BIT_FLAGS)
    p_data->flag = p->flag;
  if (mask & BTM_BLE_AD_BIT_MANU) {
    p_data->p_manu = (tBTM_BLE_MANU *)GKI_getbuf(sizeof(tBTM_BLE_MANU));
    if (p_data->p_manu == NULL) {
      APPL_TRACE_ERROR("zivo_sv_dm_set_ble_adv_config memory allocate error");
    } else {
      p_data->p_manu->len = p->len;
      p_data->p_manu->p_val = zivo_sv_dm_copy_buf(p->p_val, p->len);
      if (p_data->p_manu->p_val == NULL) {
        // Without its bytes the part goes too, so that the record never holds a length with a null
        // pointer behind it. The service list and the service data below follow the same rule.
        GKI_freebuf(p_data->p_manu);
        p_data->p_manu = NULL;
      }
    }
  }
  if (mask & BTM_BLE_AD_BIT_TX_PWR)
    p_data->tx_power = p->tx_power;
  if (mask & BTM_BLE_AD_BIT_INT_RANGE) {
    p_data->int_range.low = p->int_range.low;
    p_data->int_range.hi = p->int_range.hi;
  }
  if (mask & BTM_BLE_AD_BIT_SERVICE) {
    p_data->p_services = (tBTM_BLE_SERVICE *)GKI_getbuf(sizeof(tBTM_BLE_SERVICE));
    if (p_data->p_services == NULL) {
      APPL_TRACE_ERROR("zivo_sv_dm_set_ble_adv_config memory allocate error");
    } else {
      p_data->p_services->num_service = p->num_service;
      p_data->p_services->list_cmpl = TRUE;
      // The length is in bytes: three 16-bit services need 6.
      p_data->p_services->p_uuid =
          (UINT16 *)zivo_sv_dm_copy_buf(p->uuid_val, (UINT16)(p->num_service * sizeof(UINT16)));
      if (p_data->p_services->p_uuid == NULL) {
        GKI_freebuf(p_data->p_services);
        p_data->p_services = NULL;
      }
    }
  }
  if (mask & BTM_BLE_AD_BIT_SERVICE_DATA) {
    p_data->p_service_data = (tBTM_BLE_SERVICE_DATA *)GKI_getbuf(sizeof(tBTM_BLE_SERVICE_DATA));
    if (p_data->p_service_data == NULL) {
      APPL_TRACE_ERROR("zivo_sv_dm_set_ble_adv_config memory allocate error");
    } else {
      memset(p_data->p_service_data, 0, sizeof(tBTM_BLE_SERVICE_DATA));
      /* The whole UUID: a 32- or 128-bit one is written with all its bytes. */
      p_data->p_service_data->service_uuid = p->service_data_uuid;
      p_data->p_service_data->len = p->service_data_len;
      p_data->p_service_data->p_val = zivo_sv_dm_copy_buf(p->service_data_val, p->service_data_len);
      if (p_data->p_service_data->p_val == NULL) {
        GKI_freebuf(p_data->p_service_data);
        p_data->p_service_data = NULL;
      }
    }
  }
  if (mask & BTM_BLE_AD_BIT_SERVICE_128SOL)
    p_data->p_sol_service_128b = zivo_sv_dm_copy_128(&p->sol_service_128b);
  if (mask & BTM_BLE_AD_BIT_APPEARANCE)
    p_data->appearance = p->appearance_data;
  if (mask & BTM_BLE_AD_BIT_PROPRIETARY) {
    // Both buffers are requested before either is tested, so one may be held when the other
    // failed. The failure branch gives back whichever was obtained.
    tBTM_BLE_PROPRIETARY *p_prop = (tBTM_BLE_PROPRIETARY *)GKI_getbuf(sizeof(tBTM_BLE_PROPRIETARY));
    tBTM_BLE_PROP_ELEM *p_elem = (tBTM_BLE_PROP_ELEM *)GKI_getbuf(
        (UINT16)(ZIVO_DM_BLE_NUM_PROP_ELEM * sizeof(tBTM_BLE_PROP_ELEM)));
    if (p_prop == NULL || p_elem == NULL) {
      APPL_TRACE_ERROR("zivo_sv_dm_set_ble_adv_config memory allocate error");
      if (p_prop != NULL)
        GKI_freebuf(p_prop);
      if (p_elem != NULL)
        GKI_freebuf(p_elem);
    } else {
      p_prop->num_elem = 0;
      p_prop->p_elem = p_elem;
      // Elements are packed as they are filled. If the second of three finds no buffer, the third
      // lands at index 1 and the count ends at 2, leaving no gap for the reader or for the release
      // loop. The array has room for ZIVO_DM_BLE_NUM_PROP_ELEM entries, the limit the request was
      // checked against.
      for (UINT8 i = 0; i < p->proprietary.num_elem; i++) {
        const tZIVO_DM_BLE_PROP_ELEM *p_src = &p->proprietary.elem[i];
        UINT8 *p_val = zivo_sv_dm_copy_buf(p_src->val, p_src->len);
        if (p_val == NULL)
          continue;
        p_elem[p_prop->num_elem].adv_type = p_src->adv_type;
        p_elem[p_prop->num_elem].len = p_src->len;
        p_elem[p_prop->num_elem].p_val = p_val;
        p_prop->num_elem++;
      }
      p_data->p_proprietary = p_prop;
    }
  }
  if (mask & BTM_BLE_AD_BIT_SERVICE_128)
    p_data->p_services_128b = zivo_sv_dm_copy_128(&p->services_128b);
}

/* Item 0x8000: LE advertising data, completed as pending step 0x10. */
static void zivo_sv_dm_set_ble_adv_config(const tZIVO_DM_BLE_ADV_CONFIG *p) {
  // The step is marked pending before anything can complete it. From here each way out must report
  // it exactly once, either directly or through the write's completion; otherwise the request
  // would wait for it without end.
  zivo_sv_dm_cb.int_req_mask |= ZIVO_SV_DM_INT_BLE_ADV;
  tBTM_BLE_ADV_DATA *p_data = (tBTM_BLE_ADV_DATA *)GKI_getbuf(ZIVO_SV_DM_ADV_DATA_BUF_SIZE);
  if (p_data == NULL) {
    APPL_TRACE_ERROR("zivo_sv_dm_set_ble_adv_config memory allocate error");
    zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_BLE_ADV, ZIVO_DM_NO_RESOURCES);
    return;
  }
  memset(p_data, 0, sizeof(*p_data));
  zivo_sv_dm_fill_adv_data(p_data, p);
  // The instance number is not part of the request checks, so a bad one fails this step alone
  // while the other items are still applied. The record is already filled at this point and has to
  // be released.
  if (p->inst_id > ZIVO_DM_BLE_INST_MAX) {
    APPL_TRACE_ERROR("zivo_sv_dm_set_ble_adv_config bad inst_id:%d", p->inst_id);
    zivo_sv_dm_free_ble_adv_config(p_data);
    zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_BLE_ADV, ZIVO_BAD_PARAM);
  } else if (p->inst_id != 0) {
    /* An instance that took the record keeps it; a refused one leaves it here to free. */
    tBTA_STATUS status =
        BTA_BleCfgAdvInstData(p->inst_id, p->is_scan_rsp, p->adv_data_mask, p_data);
    if (status != BTA_SUCCESS)
      zivo_sv_dm_free_ble_adv_config(p_data);
    // An instance has no completion to wait for here, so its step ends at once with the call's
    // result. Just the "no resources" code is translated; other codes are passed on unchanged.
    zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_BLE_ADV,
                                        status == BTA_NO_RESOURCES ? ZIVO_DM_NO_RESOURCES : status);
  } else {
    /* A write no buffer carried has no completion to wait for: the step ends here. */
    zivo_sv_dm_cb.adv_data = p_data;
    // The record is parked before the post, because the completion runs in the stack task and may
    // come before this function goes on. A flag of exactly 1 selects the scan response; other
    // values write the advertising data.
    tBTA_STATUS posted =
        p->is_scan_rsp == 1
            ? BTA_DmBleSetScanRspConfig(p->adv_data_mask, p_data,
                                        zivo_sv_dm_free_ble_adv_config_cback)
            : BTA_DmBleSetAdvConfig(p->adv_data_mask, p_data, zivo_sv_dm_free_ble_adv_config_cback);
    if (posted != BTA_SUCCESS) {
      zivo_sv_dm_free_ble_adv_config(p_data);
      zivo_sv_dm_cb.adv_data = NULL;
      zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_BLE_ADV, ZIVO_DM_NO_RESOURCES);
    }
  }
}

// The result is only traced. No pending step belongs to an instance's enabling, so a failure
// reported here does not change the answer to the client.
static void zivo_sv_dm_set_multi_adv_cback(UINT8 event, UINT8 inst_id, void *, tBTA_STATUS status) {
  APPL_TRACE_DEBUG("zivo_sv_dm_set_multi_adv_cback event:%d inst_id:%d status:%d", event, inst_id,
                   status);
}

// The first return parameter of a completed HCI command is its status, 0 for success. A failure is
// traced and does not reach the client.
static void zivo_sv_dm_check_vsc_cplt_param(tBTM_VSC_CMPL *p) {
  if (p != NULL && p->p_param_buf != NULL && p->param_len >= 1 && p->p_param_buf[0] != 0)
    APPL_TRACE_ERROR("zivo_sv_dm_check_vsc_cplt_param opcode:0x%x status:%d", p->opcode,
                     p->p_param_buf[0]);
}

// Runs with the request already taken in. Each selected item is posted, and one that finds no
// buffer is recorded without stopping the rest. The class of device, the LE scan parameters and
// the address write are left to zivo_dm_set_config_ex_callback. The request stays the caller's.
void zivo_sv_dm_set_config(tZIVO_DM_SET_CONFIG *p_new) {
  tZIVO_DM_CONFIG_MASK mask = p_new->config_mask;

  if (mask == ZIVO_DM_CONFIG_DUAL_STACK_MODE_MASK) {
    static const UINT8 dir_by_mode[] = {4, 0, 3};
    // The wanted mode is kept apart from dual_stack_mode, which this function leaves alone, since
    // posting the switch does not yet mean it has happened.
    zivo_sv_dm_cb.dual_stack_mode_req = p_new->dual_stack_mode;
    /* A switch no buffer carried has no completion to answer the request: it ends here. */
    if (BTA_DmSwitchStack(dir_by_mode[p_new->dual_stack_mode], zivo_sv_dm_switch_cback) !=
        BTA_SUCCESS) {
      zivo_sv_dm_cb.int_req_mask &= (tZIVO_SV_DM_INT)~ZIVO_SV_DM_INT_REQUEST;
      zivo_sv_dm_sent_set_config_status(ZIVO_DM_NO_RESOURCES);
    }
    return;
  }
  // The address is written later, in the stack task, but its step is marked here. When that task
  // drops the request bit, this one is still set, so the answer waits for the write.
  if (mask & ZIVO_DM_CONFIG_BDADDR_MASK)
    zivo_sv_dm_cb.int_req_mask |= ZIVO_SV_DM_INT_BDADDR;
  // An unchanged name is not sent again. The whole array is compared, so the same text with
  // different bytes after its terminator counts as a new name.
  if ((mask & ZIVO_DM_CONFIG_NAME_MASK) &&
      memcmp(zivo_sv_dm_cb.name, p_new->name, sizeof(BD_NAME)) != 0) {
    if (BTA_DmSetDeviceName((const char *)p_new->name) == BTA_SUCCESS)
      memcpy(zivo_sv_dm_cb.name, p_new->name, sizeof(BD_NAME));
    else
      zivo_sv_dm_set_config_not_posted();
  }
  if (mask & ZIVO_DM_CONFIG_BLE_BG_CONN_TYPE_MASK)
    zivo_sv_dm_posted(BTA_DmBleSetBgConnType(p_new->ble_bg_conn_type, NULL));
  if (mask & ZIVO_DM_CONFIG_BLE_CONN_PARAM_MASK) {
    tZIVO_DM_BLE_CONN_PARAM *p = &p_new->ble_conn_param;
    if (p->preference)
      zivo_sv_dm_posted(BTA_DmSetBlePrefConnParams(p->bd_addr, p->min_conn_int, p->max_conn_int,
                                                   p->slave_latency, p->supervision_tout));
    else
      zivo_sv_dm_posted(BTA_DmBleUpdateConnectionParam(p->bd_addr, p->min_conn_int, p->max_conn_int,
                                                       p->slave_latency, p->supervision_tout));
  }
  if (mask & ZIVO_DM_CONFIG_BLE_ADV_CONFIG_MASK)
    zivo_sv_dm_set_ble_adv_config(&p_new->adv_config);
  if (mask & ZIVO_DM_CONFIG_BLE_ADV_PARAM_MASK) {
    tZIVO_DM_BLE_ADV_PARAM *p = &p_new->ble_adv_param;
    static const BD_ADDR zero_addr = {0};
    tBLE_BD_ADDR dir;
    tBLE_BD_ADDR *p_dir = NULL;
    // An all-zero peer address means undirected advertising and is passed on as a null pointer.
    if (bdcmp(p->dir_bda.bd_addr, zero_addr) != 0) {
      dir.type = p->dir_bda.type;
      bdcpy(dir.bda, p->dir_bda.bd_addr);
      p_dir = &dir;
    }
    zivo_sv_dm_posted(BTA_DmSetBleAdvParams(p->adv_int_min, p->adv_int_max, p_dir));
    // An instance is enabled in addition to the standard parameters set above. Number 0 stands for
    // standard advertising and needs no more.
    if (p->inst_id != 0) {
      tBTA_BLE_ADV_PARAMS params = {p->adv_int_min, p->adv_int_max,       p->adv_type,
                                    p->channel_map, p->adv_filter_policy, p->tx_power};
      zivo_sv_dm_posted(BTA_BleEnableAdvInstance(&params, zivo_sv_dm_set_multi_adv_cback, NULL));
    }
  }
  if (mask & ZIVO_DM_CONFIG_BLE_PRIVACY_MASK)
    zivo_sv_dm_posted(BTA_DmBleConfigLocalPrivacy(p_new->privacy_enable));
  if ((mask & ZIVO_DM_CONFIG_BLE_VISIBILITY_MASK) && p_new->adv_config.inst_id != 0)
    zivo_sv_dm_posted(BTA_BleDisableAdvInstance(p_new->adv_config.inst_id));
  if (mask & (ZIVO_DM_CONFIG_VISIBILITY_MASK | ZIVO_DM_CONFIG_BLE_VISIBILITY_MASK)) {
    /* The visibility held is the one handed down: a new one is held only once posted. */
    BOOLEAN br = (mask & ZIVO_DM_CONFIG_VISIBILITY_MASK) != 0;
    BOOLEAN le = (mask & ZIVO_DM_CONFIG_BLE_VISIBILITY_MASK) != 0;
    // The call below sets BR/EDR and LE visibility together, so the half that is not requested is
    // filled in from the values held. If a client sends just the LE item while BR/EDR is
    // discoverable, the BR/EDR bit is still set; without this, one transport's request would hide
    // the other.
    BOOLEAN discoverable = br ? p_new->discoverable : zivo_sv_dm_cb.discoverable;
    BOOLEAN connectable = br ? p_new->connectable : zivo_sv_dm_cb.connectable;
    BOOLEAN ble_discoverable = le ? p_new->ble_discoverable : zivo_sv_dm_cb.ble_discoverable;
    BOOLEAN ble_connectable = le ? p_new->ble_connectable : zivo_sv_dm_cb.ble_connectable;
    UINT8 tbfc = connectable ? 1 : 0;
    // The vendor scan setting follows BR/EDR connectability. It is posted apart from the
    // visibility, so a failure here is recorded but does not keep the visibility from being set.
    zivo_sv_dm_posted(BTA_DmVendorSpecificCommand(ZIVO_SV_DM_VSC_TBFC_SCAN, 1, &tbfc,
                                                  zivo_sv_dm_check_vsc_cplt_param));
    UINT16 disc = (discoverable ? BTM_GENERAL_DISCOVERABLE : 0) |
                  (ble_discoverable ? BTM_BLE_GENERAL_DISCOVERABLE : 0);
    UINT16 conn = (connectable ? BTM_CONNECTABLE : 0) | (ble_connectable ? BTM_BLE_CONNECTABLE : 0);
    if (zivo_sv_dm_posted(BTA_DmSetVisibility(disc, conn, 1, 0))) {
      zivo_sv_dm_cb.discoverable = discoverable;
      zivo_sv_dm_cb.connectable = connectable;
      zivo_sv_dm_cb.ble_discoverable = ble_discoverable;
      zivo_sv_dm_cb.ble_connectable = ble_connectable;
    }
  }
  if (mask & (ZIVO_DM_CONFIG_PAGE_SCAN_PARAM_MASK | ZIVO_DM_CONFIG_INQ_SCAN_PARAM_MASK)) {
    /* As the visibility: the scan parameters held are the ones handed down. */
    BOOLEAN page = (mask & ZIVO_DM_CONFIG_PAGE_SCAN_PARAM_MASK) != 0;
    BOOLEAN inq = (mask & ZIVO_DM_CONFIG_INQ_SCAN_PARAM_MASK) != 0;
    // One call carries all four scan values, so a request for page scan alone repeats the inquiry
    // scan values held, and the reverse.
    UINT16 page_interval = page ? p_new->page_scan_interval : zivo_sv_dm_cb.page_scan_interval;
    UINT16 page_window = page ? p_new->page_scan_window : zivo_sv_dm_cb.page_scan_window;
    UINT16 inq_interval = inq ? p_new->inquiry_scan_interval : zivo_sv_dm_cb.inquiry_scan_interval;
    UINT16 inq_window = inq ? p_new->inquiry_scan_window : zivo_sv_dm_cb.inquiry_scan_window;
    if (zivo_sv_dm_posted(
            BTA_DmSetScanParam(page_interval, page_window, inq_interval, inq_window))) {
      zivo_sv_dm_cb.page_scan_interval = page_interval;
      zivo_sv_dm_cb.page_scan_window = page_window;
      zivo_sv_dm_cb.inquiry_scan_interval = inq_interval;
      zivo_sv_dm_cb.inquiry_scan_window = inq_window;
    }
  }
  if (mask & ZIVO_DM_CONFIG_MONITOR_RSSI_MASK)
    zivo_sv_dm_posted(BTA_DmSignalStrength(1, p_new->monitor_rssi_param.period,
                                           p_new->monitor_rssi_param.enable));
  // The range goes out only when one of its ends differs from the one held. The held ends change
  // once the new range is posted, so after a failure the same request is sent again and not taken
  // for unchanged.
  if ((mask & ZIVO_DM_CONFIG_CHANNEL_MASK) &&
      (p_new->first_disabled_channel != zivo_sv_dm_cb.first_disabled_channel ||
       p_new->last_disabled_channel != zivo_sv_dm_cb.last_disabled_channel)) {
    if (BTA_DmSetAfhChannels(p_new->first_disabled_channel, p_new->last_disabled_channel) ==
        BTA_SUCCESS) {
      zivo_sv_dm_cb.first_disabled_channel = p_new->first_disabled_channel;
      zivo_sv_dm_cb.last_disabled_channel = p_new->last_disabled_channel;
    } else {
      zivo_sv_dm_set_config_not_posted();
    }
  }
  /* The extended inquiry data held, as it was before this request (put back when the new data's
   * write finds no buffer: the data held are the ones handed down). */
  UINT8 old_eir_length = zivo_sv_dm_cb.eir_length;
  UINT8 old_eir_data[ZIVO_DM_EIR_DATA_MAX];
  memcpy(old_eir_data, zivo_sv_dm_cb.eir_data, sizeof(old_eir_data));
  if (mask & ZIVO_DM_CONFIG_EIR_MASK) {
    // The data are copied into the control block because eir_config keeps a pointer to them and
    // not a copy. This comes before the 3D step, so that the 3D code finds the new data in place.
    zivo_sv_dm_cb.eir_length = p_new->eir_length;
    memcpy(zivo_sv_dm_cb.eir_data, p_new->eir_data, p_new->eir_length);
    zivo_sv_dm_cb.eir_config.bta_dm_eir_additional_len = zivo_sv_dm_cb.eir_length;
    zivo_sv_dm_cb.eir_config.bta_dm_eir_additional =
        zivo_sv_dm_cb.eir_length ? zivo_sv_dm_cb.eir_data : NULL;
  }
  if ((mask & ZIVO_DM_CONFIG_EIR_UUID_MASK) &&
      p_new->add_remove_eir_param.UUID.len == LEN_UUID_128) {
    // The value 1 adds the UUID; anything else removes it.
    if (p_new->add_remove_eir_param.isAdd == 1)
      zivo_sv_dm_posted(BTA_DmEirAddUUID(&p_new->add_remove_eir_param.UUID));
    else
      zivo_sv_dm_posted(BTA_DmEirRemoveUUID(&p_new->add_remove_eir_param.UUID));
  }
  BOOLEAN legacy_3d_applied = FALSE;
  if (mask & ZIVO_DM_CONFIG_QLMR_MASK) {
    tZIVO_STATUS status;
    // The held mask changes only when the 3D step succeeds. A failure goes into its own status
    // field and does not stop the remaining items.
    if (zivo_sv_dm_cb.support_3d_sync_profile) {
      status = zivo_sv_dm_3ds_set_qlmr_mask_config(p_new, zivo_sv_dm_cb.set_config_client_num);
    } else {
      status = zivo_sv_dm_3dtv_set_qlmr_mask_config(p_new);
      legacy_3d_applied = (status == ZIVO_SUCCESS);
    }
    if (status == ZIVO_SUCCESS)
      zivo_sv_dm_cb.qlmr_mask = p_new->qlmr_mask;
    else
      zivo_sv_dm_cb.set_config_3d_status = status;
  }
  // The post is part of the condition and is reached only when the request has inquiry data and no
  // legacy 3D step succeeded. If it is refused, the length, the data and both eir_config fields go
  // back together, since they describe the same block.
  if ((mask & ZIVO_DM_CONFIG_EIR_MASK) && !legacy_3d_applied &&
      !zivo_sv_dm_posted(BTA_DmSetEIRConfig(&zivo_sv_dm_cb.eir_config))) {
    zivo_sv_dm_cb.eir_length = old_eir_length;
    memcpy(zivo_sv_dm_cb.eir_data, old_eir_data, sizeof(old_eir_data));
    zivo_sv_dm_cb.eir_config.bta_dm_eir_additional_len = old_eir_length;
    zivo_sv_dm_cb.eir_config.bta_dm_eir_additional = old_eir_length ? zivo_sv_dm_cb.eir_data : NULL;
  }
  if (mask & ZIVO_DM_CONFIG_LINK_POLICY_MASK)
    zivo_sv_dm_posted(BTA_DmLinkPolicy(p_new->policy_param.link_bd_addr,
                                       p_new->policy_param.policy_mask, p_new->policy_param.set));

  /* Without its stack-task part the request would never be answered: when no buffer carries
   * it, the request ends here. */
  tZIVO_DM_SET_CONFIG *p_copy = (tZIVO_DM_SET_CONFIG *)GKI_getbuf(sizeof(tZIVO_DM_SET_CONFIG));
  // The stack task runs after the caller may have freed its request, so it gets a copy. Once the
  // callback is posted, it owns the copy and frees it; a refused post leaves it here to free.
  if (p_copy != NULL) {
    memcpy(p_copy, p_new, sizeof(*p_copy));
    if (bta_dmexecutecallback(zivo_dm_set_config_ex_callback, p_copy))
      return;
    GKI_freebuf(p_copy);
  }
  APPL_TRACE_ERROR("zivo_sv_dm_set_config ERROR no buffer");
  // The address bit goes along with the request bit, because the write it stands for would have
  // been started by the callback that could not be posted.
  zivo_sv_dm_cb.int_req_mask &= (tZIVO_SV_DM_INT) ~(ZIVO_SV_DM_INT_BDADDR | ZIVO_SV_DM_INT_REQUEST);
  zivo_sv_dm_sent_set_config_status(ZIVO_DM_NO_RESOURCES);
}

/* Stack task: completion of the local address write. */
static void bta_write_bda_cback(tBTA_STATUS status) {
  if (status != BTA_SUCCESS)
    APPL_TRACE_ERROR("bta_write_bda_cback failed:0x%x", status);
  zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_BDADDR, status);
}

// Runs in the stack task, where the BTM functions are called directly. It owns the copy it is
// given and frees it at the end, after the last use of its address.
void zivo_dm_set_config_ex_callback(void *p_param) {
  tZIVO_DM_SET_CONFIG *p = (tZIVO_DM_SET_CONFIG *)p_param;
  tZIVO_DM_CONFIG_MASK mask = p->config_mask;
  if (mask & ZIVO_DM_CONFIG_DEV_CLASS_MASK) {
    if (memcmp(zivo_sv_dm_cb.class_of_device, p->class_of_device, DEV_CLASS_LEN) != 0) {
      BTM_SetDeviceClass(p->class_of_device);
      memcpy(zivo_sv_dm_cb.class_of_device, p->class_of_device, DEV_CLASS_LEN);
    } else {
      APPL_TRACE_DEBUG("Class of Device not applied because unchanged");
    }
  }
  if (mask & ZIVO_DM_CONFIG_BLE_SCAN_PARAM_MASK)
    BTM_BleSetScanParams(p->ble_scan_interval, p->ble_scan_window, p->ble_scan_mode);
  if (mask & ZIVO_DM_CONFIG_BLE_CONN_SCAN_PARAM_MASK)
    BTM_BleSetConnScanParams(p->ble_conn_scan_param.interval, p->ble_conn_scan_param.window);
  /* The request's own part has run. It is answered here when no step is left; else the last
   * step's completion answers it (the address write's always comes later). */
  if (mask & ZIVO_DM_CONFIG_BDADDR_MASK) {
    /* The address is held once its write is posted; a write no buffer carried has no
     * completion to wait for, so the step ends here. */
    zivo_sv_dm_cb.int_req_mask &= (tZIVO_SV_DM_INT)~ZIVO_SV_DM_INT_REQUEST;
    // The old address is set aside because the held one is overwritten before the write is posted.
    // A refused post puts it back, so the address reported to clients stays the one in use.
    BD_ADDR old_addr;
    bdcpy(old_addr, zivo_sv_dm_cb.bd_addr);
    bdcpy(zivo_sv_dm_cb.bd_addr, p->bd_addr);
    if (BTA_DmSetLocalDeviceAddr(p->bd_addr, bta_write_bda_cback) != BTA_SUCCESS) {
      bdcpy(zivo_sv_dm_cb.bd_addr, old_addr);
      zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_BDADDR, ZIVO_DM_NO_RESOURCES);
    }
  } else {
    // Success here speaks for this part alone. A setting that found no buffer earlier has already
    // left its error in set_config_status.
    zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_REQUEST, ZIVO_SUCCESS);
  }
  GKI_freebuf(p);
}
