/* Vendor LE features: posting functions. They run in the caller's task; the condition data
 * they point at are copied into the request buffer so the caller's memory may go. */
#include <string.h>

#include "bta/qlmr/bta_qlmr_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Common body of the two RSSI requests: the event number tells the device manager whether a link
// or advertising is monitored. Without a message buffer the request is dropped and p_cback is not
// called.
static void bta_qlmr_rssi_monitor(UINT16 event, BD_ADDR conn_addr, UINT8 alert_mask,
                                  INT8 low_threshold, INT8 range, INT8 hi_threshold,
                                  tBTA_DM_BLE_RSSI_CBACK *p_cback) {
  tBTA_DM_API_RSSI_MONITOR *p_msg =
      (tBTA_DM_API_RSSI_MONITOR *)bta_dm_msg(event, sizeof(tBTA_DM_API_RSSI_MONITOR));
  if (p_msg == NULL)
    return;
  // Advertising monitoring passes NULL, as it concerns no single link; conn_bda then stays as
  // bta_dm_msg delivered it.
  if (conn_addr)
    bdcpy(p_msg->conn_bda, conn_addr);
  p_msg->alert_mask = alert_mask;
  p_msg->low_threshold = low_threshold;
  p_msg->range = range;
  p_msg->hi_threshold = hi_threshold;
  p_msg->p_cback = p_cback;
  // The buffer belongs to the receiving task from here on and must not be touched after the call.
  // The same holds for each send below.
  bta_sys_sendmsg(p_msg);
}

void BTA_DmBleMonitorLinkRSSI(BD_ADDR conn_addr, UINT8 alert_mask, INT8 low_threshold, INT8 range,
                              INT8 hi_threshold, tBTA_DM_BLE_RSSI_CBACK *p_cback) {
  bta_qlmr_rssi_monitor(BTA_DM_API_RSSI_LINK_EVT, conn_addr, alert_mask, low_threshold, range,
                        hi_threshold, p_cback);
}

void BTA_DmBleMonitorAdvRSSI(UINT8 alert_mask, INT8 low_threshold, INT8 range, INT8 hi_threshold,
                             tBTA_DM_BLE_RSSI_CBACK *p_cback) {
  bta_qlmr_rssi_monitor(BTA_DM_API_RSSI_ADV_EVT, NULL, alert_mask, low_threshold, range,
                        hi_threshold, p_cback);
}

/* The record, then the union copy, then the data area. */
#define BTA_QLMR_PF_LEN                                                      \
  (sizeof(tBTA_DM_API_CFG_FILTER_COND) + sizeof(tBTA_DM_BLE_PF_COND_PARAM) + \
   BTA_DM_PF_DATA_AREA_LEN)

// Puts the record, a copy of the condition and the bytes it points at into one buffer, then turns
// the copied pointers towards that buffer. The stack task can so read the condition after the
// caller's memory has gone.
void BTA_DmBleCfgFilterCondition(UINT8 action, UINT8 cond_type, tBTA_DM_BLE_PF_COND_PARAM *p_cond,
                                 tBTA_DM_ADV_PF_CBACK *p_cmpl_cback) {
  /* Conditions whose data would not fit the data area are refused, not cut. */
  if (p_cond && cond_type == BTM_BLE_PF_MANU_DATA &&
      p_cond->manu_data.data_len > BTA_DM_PF_PATTERN_MAX) {
    // A refusal is reported before this function returns, in the caller's own task, and nothing is
    // posted.
    if (p_cmpl_cback)
      p_cmpl_cback(action, cond_type, TRUE);
    return;
  }
  // A name has no mask beside it, so it may fill the whole 74-byte area, whereas a manufacturer
  // pattern must leave half of it for its mask.
  if (p_cond && cond_type == BTM_BLE_PF_LOCAL_NAME &&
      p_cond->local_name.data_len > BTA_DM_PF_DATA_AREA_LEN) {
    if (p_cmpl_cback)
      p_cmpl_cback(action, cond_type, TRUE);
    return;
  }
  tBTA_DM_API_CFG_FILTER_COND *p_msg =
      (tBTA_DM_API_CFG_FILTER_COND *)bta_dm_msg(BTA_DM_API_CFG_FILTER_COND_EVT, BTA_QLMR_PF_LEN);
  if (p_msg == NULL)
    return;
  p_msg->action = action;
  p_msg->cond_type = cond_type;
  p_msg->p_cmpl_cback = p_cmpl_cback;
  // Adding 1 to p_msg steps over the whole record, so the copy starts right behind it and the data
  // area right behind the copy. BTA_QLMR_PF_LEN must keep the same three parts.
  tBTA_DM_BLE_PF_COND_PARAM *p_copy = (tBTA_DM_BLE_PF_COND_PARAM *)(p_msg + 1);
  UINT8 *p_area = (UINT8 *)(p_copy + 1);
  // Without a condition, or with a type outside the range, the request is still posted, but no
  // condition data go with it.
  if (p_cond && cond_type < BTM_BLE_PF_TYPE_MAX) {
    // This also copies the caller's pointers. The cases below replace each one that is not NULL
    // with an address inside the buffer; a NULL one stays NULL.
    memcpy(p_copy, p_cond, sizeof(*p_copy));
    p_msg->p_cond_param = p_copy;
    switch (cond_type) {
      case BTM_BLE_PF_MANU_DATA:
        if (p_cond->manu_data.p_pattern) {
          memcpy(p_area, p_cond->manu_data.p_pattern, p_cond->manu_data.data_len);
          p_copy->manu_data.p_pattern = p_area;
        }
        // The mask has the pattern's length and lies directly behind it. With data_len 10 the
        // pattern takes bytes 0-9 of the area and the mask bytes 10-19. The offset is the same
        // when there is no pattern.
        if (p_cond->manu_data.p_pattern_mask) {
          memcpy(p_area + p_cond->manu_data.data_len, p_cond->manu_data.p_pattern_mask,
                 p_cond->manu_data.data_len);
          p_copy->manu_data.p_pattern_mask = p_area + p_cond->manu_data.data_len;
        }
        break;
      case BTM_BLE_PF_LOCAL_NAME:
        if (p_cond->local_name.p_data) {
          memcpy(p_area, p_cond->local_name.p_data, p_cond->local_name.data_len);
          p_copy->local_name.p_data = p_area;
        }
        break;
      case BTM_BLE_PF_SRVC_UUID:
      case BTM_BLE_PF_SRVC_SOL_UUID: {
        // The write position moves on only when an address was copied, so a mask without an
        // address starts at the front of the area.
        UINT8 *p = p_area;
        if (p_cond->srvc_uuid.p_target_addr) {
          memcpy(p, p_cond->srvc_uuid.p_target_addr, sizeof(tBLE_BD_ADDR));
          p_copy->srvc_uuid.p_target_addr = (tBLE_BD_ADDR *)p;
          p += sizeof(tBLE_BD_ADDR);
        }
        if (p_cond->srvc_uuid.p_uuid_mask) {
          // MAX_UUID_SIZE bytes are read whatever the length of the UUID, so the caller's mask
          // must be at least that long.
          memcpy(p, p_cond->srvc_uuid.p_uuid_mask, MAX_UUID_SIZE);
          p_copy->srvc_uuid.p_uuid_mask = p;
        }
        break;
      }
      default:
        break;
    }
  }
  bta_sys_sendmsg(p_msg);
}

void BTA_DmBleEnableFilterCondition(BOOLEAN enable, tBLE_BD_ADDR *p_target,
                                    tBTA_DM_ADV_PF_CBACK *p_cmpl_cback) {
  // Room for the address is reserved even when p_target is NULL, which keeps the size constant;
  // the spare bytes are then not used.
  tBTA_DM_API_ENABLE_ADV_FILTER *p_msg = (tBTA_DM_API_ENABLE_ADV_FILTER *)bta_dm_msg(
      BTA_DM_API_ENABLE_ADV_FILTER_EVT,
      sizeof(tBTA_DM_API_ENABLE_ADV_FILTER) + sizeof(tBLE_BD_ADDR));
  if (p_msg == NULL)
    return;
  p_msg->enable = enable;
  p_msg->p_cmpl_cback = p_cmpl_cback;
  if (p_target) {
    memcpy(p_msg + 1, p_target, sizeof(tBLE_BD_ADDR));
    p_msg->p_target = (tBLE_BD_ADDR *)(p_msg + 1);
  }
  bta_sys_sendmsg(p_msg);
}

#define BTA_QLMR_APCF_LEN \
  (sizeof(tBTA_DM_API_CFG_APCF_COND) + sizeof(tBTA_BLE_APCF_COND_PARAM) + BTA_DM_APCF_DATA_AREA_LEN)

// Uses the same three-part buffer as the older filter, but data that are too long are cut to
// BTA_DM_APCF_DATA_MAX and posted, not refused.
void BTA_DmBleCfgAPCFCondition(UINT8 action, UINT8 cond_type, UINT8 filter_index,
                               tBTA_BLE_APCF_COND_PARAM *p_cond,
                               tBTA_DM_APCF_CFG_CBACK *p_cmpl_cback) {
  tBTA_DM_API_CFG_APCF_COND *p_msg =
      (tBTA_DM_API_CFG_APCF_COND *)bta_dm_msg(BTA_DM_API_CFG_APCF_COND_EVT, BTA_QLMR_APCF_LEN);
  if (p_msg == NULL)
    return;
  p_msg->action = action;
  p_msg->cond_type = cond_type;
  p_msg->filter_index = filter_index;
  p_msg->p_cmpl_cback = p_cmpl_cback;
  tBTA_BLE_APCF_COND_PARAM *p_copy = (tBTA_BLE_APCF_COND_PARAM *)(p_msg + 1);
  UINT8 *p_area = (UINT8 *)(p_copy + 1);
  // Set before the condition is looked at, so the handler gets a pointer to the copy even when
  // p_cond is NULL or the type is out of range.
  p_msg->p_cond_param = p_copy;
  if (p_cond && cond_type < BTM_BLE_APCF_TYPE_MAX) {
    memcpy(p_copy, p_cond, sizeof(*p_copy));
    if (cond_type == BTM_BLE_APCF_MANU_DATA || cond_type == BTM_BLE_APCF_SRVC_DATA) {
      // Pattern and mask share one length. A data_len of 40 becomes 29: the pattern fills bytes
      // 0-28 and the mask bytes 29-57, exactly the 58 bytes of the area.
      UINT8 len = p_cond->data.data_len;
      if (len > BTA_DM_APCF_DATA_MAX)
        len = BTA_DM_APCF_DATA_MAX;
      p_copy->data.data_len = len;
      // The caller's pointers, copied along by the memcpy, are cleared first and set again only
      // for data that were really copied, so no address of the caller's memory reaches the stack
      // task.
      p_copy->data.p_data = NULL;
      p_copy->data.p_data_mask = NULL;
      if (p_cond->data.p_data) {
        memcpy(p_area, p_cond->data.p_data, len);
        p_copy->data.p_data = p_area;
      }
      /* A missing mask copies nothing. */
      if (p_cond->data.p_data_mask) {
        memcpy(p_area + len, p_cond->data.p_data_mask, len);
        p_copy->data.p_data_mask = p_area + len;
      }
    } else if (cond_type == BTM_BLE_APCF_LOCAL_NAME) {
      // The name is held to the same 29 bytes, although no mask follows it in the area.
      UINT8 len = p_cond->local_name.data_len;
      if (len > BTA_DM_APCF_DATA_MAX)
        len = BTA_DM_APCF_DATA_MAX;
      p_copy->local_name.data_len = len;
      p_copy->local_name.p_data = NULL;
      if (p_cond->local_name.p_data) {
        memcpy(p_area, p_cond->local_name.p_data, len);
        p_copy->local_name.p_data = p_area;
      }
    }
  }
  bta_sys_sendmsg(p_msg);
}

void BTA_DmBleEnableAPCF(BOOLEAN enable, tBTA_DM_APCF_ENABLE_CBACK *p_cmpl_cback) {
  tBTA_DM_API_ENABLE_APCF *p_msg = (tBTA_DM_API_ENABLE_APCF *)bta_dm_msg(
      BTA_DM_API_ENABLE_APCF_EVT, sizeof(tBTA_DM_API_ENABLE_APCF));
  if (p_msg == NULL)
    return;
  p_msg->enable = enable;
  p_msg->p_cmpl_cback = p_cmpl_cback;
  bta_sys_sendmsg(p_msg);
}

static void bta_qlmr_feature(UINT8 feature, BOOLEAN enable) {
  tBTA_DM_API_BLE_QLMR_FEATURE *p_msg = (tBTA_DM_API_BLE_QLMR_FEATURE *)bta_dm_msg(
      BTA_DM_API_BLE_FEATURE_EVT, sizeof(tBTA_DM_API_BLE_QLMR_FEATURE));
  if (p_msg == NULL)
    return;
  // The record has no field for the feature, so its number travels in the header's layer_specific,
  // beside the enable flag.
  p_msg->hdr.layer_specific = feature;
  p_msg->enable = enable;
  bta_sys_sendmsg(p_msg);
}

void BTA_DmBleScatternetEnable(BOOLEAN enable) {
  APPL_TRACE_API("BTA_DmBleScatternetEnable: %d", enable);
  bta_qlmr_feature(BTA_BLE_FEAT_SCATTERNET, enable);
}

void BTA_DmBleDynamicScanEnable(BOOLEAN enable) {
  APPL_TRACE_API("BTA_DmBleDynamicScanEnable: %d", enable);
  bta_qlmr_feature(BTA_BLE_FEAT_DYNAMIC_SCAN, enable);
}

/* Multiple advertising has no handler behind it: its requests would never complete, so they
 * are refused here instead of being posted. */
tBTA_STATUS BTA_BleEnableAdvInstance(tBTA_BLE_ADV_PARAMS *, tBTA_BLE_MULTI_ADV_CBACK *, void *) {
  // The callback is not called either; the returned status is the whole answer.
  APPL_TRACE_API("BTA_BleEnableAdvInstance");
  return BTA_FAILURE;
}

tBTA_STATUS BTA_BleUpdateAdvInstParam(UINT8 inst_id, tBTA_BLE_ADV_PARAMS *) {
  APPL_TRACE_API("BTA_BleUpdateAdvInstParam: %d", inst_id);
  return BTA_FAILURE;
}

tBTA_STATUS BTA_BleCfgAdvInstData(UINT8 inst_id, BOOLEAN, tBTM_BLE_AD_MASK, tBTM_BLE_ADV_DATA *) {
  APPL_TRACE_API("BTA_BleCfgAdvInstData: %d", inst_id);
  return BTA_FAILURE;
}

tBTA_STATUS BTA_BleDisableAdvInstance(UINT8 inst_id) {
  APPL_TRACE_API("BTA_BleDisableAdvInstance: %d", inst_id);
  return BTA_FAILURE;
}
