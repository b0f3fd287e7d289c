/* Coexistence: the channels the radio should avoid (BR/EDR AFH and LE host channel
 * classification) and the MWS coexistence commands. Results reach the one registered
 * coexistence callback from the command completions. */
#include <string.h>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/hcic/hcimsgs.h"
#include "include/hcidefs.h"

// Each request here checks, clamps or passes on its arguments, hands one command to the HCI layer
// and returns at once, so BTM_SUCCESS means only that the command was accepted for sending. The
// controller's verdict comes later through the completion functions, which decode the answer into
// a zeroed parameter block on their stack and pass it to the registered callback. A command that
// fails with just a status goes through btm_coexist_status_fail into the same completions, so the
// client sees one form of event either way. The shared state is in btm_cb: the callback pointer
// and the last disabled AFH range. Register the callback before the first request, because an
// event without one is dropped.
void BTM_RegisterCoexCback(tBTM_COEX_CBACK *p_callback) {
  BTM_TRACE_API("BTM_RegisterCoexCback()");
  // There is a single slot: a later registration replaces the earlier one, and NULL turns the
  // reports off because btm_coex_report tests the pointer.
  btm_cb.devcb.p_coex_cback = p_callback;
}

// Last step of every completion. p_params points into the completion's stack frame, so a callback
// that needs the values after it returns must copy them.
static void btm_coex_report(tBTM_COEX_EVT event, UINT8 ctr_id, tBTM_COEX_EVT_PARAMS *p_params) {
  tBTM_COEX_CBACK *p_cb = btm_cb.devcb.p_coex_cback;
  if (p_cb)
    p_cb(event, ctr_id, p_params);
}

// Builds a map with one bit per channel, lowest channel in bit 0 of byte 0, where 1 means usable,
// and clears the bits from first to last inclusive. For 10 to 12 it clears bits 2, 3 and 4 of byte
// 1, which turns 0xFF into 0xE3. An empty range cannot be expressed: 0 and 0 disables channel 0.
BOOLEAN BTM_BuildAfhChannelClass(UINT8 *class_map, UINT8 first, UINT8 last) {
  BTM_TRACE_API("BTM_BuildAfhChannelClass first: %d (%d) last: %d (%d)", first,
                btm_cb.first_disabled_channel, last, btm_cb.last_disabled_channel);
  // first needs no upper check of its own, since it may not exceed last. On FALSE the caller's map
  // has not been written.
  if (last > BTM_AFH_LAST_CHANNEL || last < first)
    return FALSE;
  memset(class_map, 0xFF, BTM_AFH_CHANNEL_MAP_LEN);
  class_map[BTM_AFH_CHANNEL_MAP_LEN - 1] = 0x7F; /* channel 79 does not exist */
  for (UINT16 c = first; c <= last; c++)
    class_map[c / 8] &= (UINT8) ~(1 << (c % 8));
  return TRUE;
}

tBTM_STATUS BTM_SetAfhChannelClass(UINT8 *afh_channel_map) {
  BTM_TRACE_API("BTM_SetAfhChannelClass()");
  const UINT8 *f = btm_cb.devcb.local_lmp_features[0];
  // Any one of the three feature bits is enough. The test comes before the device state, so
  // BTM_WRONG_MODE is returned only for a device that has the feature but is not up.
  if (!BTM_FEAT(f, 5, 3) && !BTM_FEAT(f, 4, 4) && !BTM_FEAT(f, 5, 4)) {
    BTM_TRACE_WARNING("HCI_SET_AFH_CHANNELS is not supported by the device");
    return BTM_MODE_UNSUPPORTED;
  }
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  return btsnd_hcic_set_afh_host_channel_class(afh_channel_map) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_BuildAndSetAfhChannelClass(UINT8 first, UINT8 last) {
  BTM_TRACE_API("BTM_BuildAfhChannelClass first: %d last: %d", first, last);
  UINT8 map[BTM_AFH_CHANNEL_MAP_LEN];
  // The range is validated while the map is built, so a bad pair ends here with BTM_ILLEGAL_VALUE
  // and no command goes out.
  if (!BTM_BuildAfhChannelClass(map, first, last)) {
    BTM_TRACE_WARNING("BTM_BuildAndSetAfhChannelClass failed to build map for first: %d, last: %d",
                      first, last);
    return BTM_ILLEGAL_VALUE;
  }
  tBTM_STATUS status = BTM_SetAfhChannelClass(map);
  if (status != BTM_SUCCESS)
    return status;
  // The range is recorded only after the command was accepted for sending, so a refused request
  // leaves the previous range in place. The completion does not change these fields.
  btm_cb.first_disabled_channel = first;
  btm_cb.last_disabled_channel = last;
  BTM_TRACE_API(
      "BTM_BuildAfhChannelClass set in btm_cb first_disabled_channel: %d "
      "last_disabled_channel: %d",
      first, last);
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetBleChannelClass(UINT8 *ble_channel_map) {
  BTM_TRACE_API("BTM_SetBleChannelClass()");
  return btsnd_hcic_ble_set_host_chnl_class(ble_channel_map) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

// Turns the HCI layer's yes or no into a status for the MWS requests. It says nothing about
// whether the controller will accept the command.
static tBTM_STATUS btm_coex_queued(BOOLEAN queued) {
  return queued ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_SetMwsChannParam(UINT8 local_controller_id,
                                 tHCI_SET_MWS_CHAN_CMD_PARAMS *p_params) {
  // p_params is read here and must not be NULL. For the trace, type 0 prints as TDD and every
  // other value as FDD; the value itself is sent on unchecked.
  BTM_TRACE_API("BTM_SetMwsChannParam() %s channel, channel type: %s",
                p_params->channel_enable ? "enable" : "disable",
                p_params->channel_type == 0 ? "TDD" : "FDD");
  return btm_coex_queued(btsnd_hcic_set_mws_chann_param(local_controller_id, p_params));
}

tBTM_STATUS BTM_SetExtFrameConfig(UINT8 local_controller_id,
                                  tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS *p_params) {
  BTM_TRACE_API("BTM_SetExtFrameConfig() ext_num_periods %d", p_params->ext_num_periods);
  // The count is clamped in a local copy, so the caller's structure keeps the number it was given.
  tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS copy = *p_params;
  if (copy.ext_num_periods > HCI_MAX_MWS_EXT_FRAME_PERIODS) {
    BTM_TRACE_WARNING(
        "BTM_SetExtFrameConfig() ext_num_periods %d is too big. Only the first %d "
        "are processed",
        copy.ext_num_periods, HCI_MAX_MWS_EXT_FRAME_PERIODS);
    // Surplus periods are cut without an error: the caller still gets BTM_SUCCESS when the command
    // is queued, and only the warning shows the loss.
    copy.ext_num_periods = HCI_MAX_MWS_EXT_FRAME_PERIODS;
  }
  return btm_coex_queued(btsnd_hcic_set_ext_frame_config(local_controller_id, &copy));
}

tBTM_STATUS BTM_SetMwsSignaling(UINT8 local_controller_id,
                                tHCI_SET_MWS_SIGNALING_CMD_PARAMS *p_params) {
  BTM_TRACE_API("BTM_SetMwsSignaling()");
  return btm_coex_queued(btsnd_hcic_set_mws_signaling(local_controller_id, p_params));
}

tBTM_STATUS BTM_SetMwsTransportLayer(UINT8 local_controller_id,
                                     tHCI_SET_MWS_TRANSP_LAYER_CMD_PARAMS *p_params) {
  BTM_TRACE_API(
      "BTM_SetMwsTransportLayer() transport_layer = %d, baud rate: to MWS = %ld, from "
      "MWS = %ld",
      p_params->transport_layer, (long)p_params->to_MWS_baud_rate,
      (long)p_params->from_MWS_baud_rate);
  return btm_coex_queued(btsnd_hcic_set_mws_trans_layer(local_controller_id, p_params));
}

tBTM_STATUS BTM_SetMwsScanFrequencyTable(UINT8 local_controller_id,
                                         tHCI_SET_MWS_SCAN_FREQ_TABLE_CMD_PARAMS *p_params) {
  BTM_TRACE_API("BTM_SetMwsScanFrequencyTable() num_scan_frequencies %d",
                p_params->num_scan_frequencies);
  // As in BTM_SetExtFrameConfig, the limit is applied to a copy, and a table that is too long is
  // shortened rather than refused.
  tHCI_SET_MWS_SCAN_FREQ_TABLE_CMD_PARAMS copy = *p_params;
  if (copy.num_scan_frequencies > HCI_MAX_MWS_SCAN_FREQS) {
    BTM_TRACE_WARNING(
        "BTM_SetMwsScanFrequencyTable() num_scan_frequencies %d is too big. Only "
        "the first %d are processed",
        copy.num_scan_frequencies, HCI_MAX_MWS_SCAN_FREQS);
    copy.num_scan_frequencies = HCI_MAX_MWS_SCAN_FREQS;
  }
  return btm_coex_queued(btsnd_hcic_set_mws_scan_freq_table(local_controller_id, &copy));
}

tBTM_STATUS BTM_SetMwsPatternConfiguration(UINT8 local_controller_id,
                                           tHCI_SET_MWS_PATTERN_CMD_PARAMS *p_params) {
  BTM_TRACE_EVENT("BTM_SetMwsPatternConfiguration() pattern_num_intervals %d",
                  p_params->pattern_num_intervals);
  tHCI_SET_MWS_PATTERN_CMD_PARAMS copy = *p_params;
  if (copy.pattern_num_intervals > HCI_MAX_MWS_PATTERN_INTERVALS) {
    BTM_TRACE_WARNING(
        "BTM_SetMwsPatternConfiguration() pattern_num_intervals %d is too big. "
        "Only the first %d are processed",
        copy.pattern_num_intervals, HCI_MAX_MWS_PATTERN_INTERVALS);
    // Only the count changes; the intervals keep their order, so the ones left out are those at
    // the end.
    copy.pattern_num_intervals = HCI_MAX_MWS_PATTERN_INTERVALS;
  }
  return btm_coex_queued(btsnd_hcic_set_mws_pattern_config(local_controller_id, &copy));
}

// The return value carries no configuration. The answer is decoded by
// btm_get_mws_trans_layer_cmplt and reported as BTM_COEX_GET_MWS_TRANS_LAYER_EVT.
tBTM_STATUS BTM_GetMwsTransportLayerConfiguration(UINT8 local_controller_id) {
  BTM_TRACE_API("BTM_GetMwsTransportLayerConfiguration() ctrlr ID %d", local_controller_id);
  return btm_coex_queued(btsnd_hcic_get_mws_trans_layer_config(local_controller_id));
}

/* Completions that carry only a status. */
static void btm_coex_status_cmplt(const char *name, tBTM_COEX_EVT event, UINT8 status,
                                  UINT8 ctr_id) {
  BTM_TRACE_DEBUG("%s() status 0x%02x, ctr_id %d", name, status, ctr_id);
  tBTM_COEX_EVT_PARAMS params;
  // Zeroing first means that the callback finds zeros, not leftover stack contents, in whatever
  // the status does not fill.
  memset(&params, 0, sizeof(params));
  params.status.status = status;
  btm_coex_report(event, ctr_id, &params);
}

// p points at the status byte of the answer. This and the other status-only completions get no
// length, so the caller must supply at least one readable byte.
void btm_set_afh_host_chnl_class_cmplt(UINT8 *p, UINT8 ctr_id) {
  btm_coex_status_cmplt("btm_set_afh_host_chnl_class_cmplt", BTM_COEX_SET_AFH_CHANNELS_EVT, p[0],
                        ctr_id);
}

void btm_set_ble_host_chnl_class_cmplt(UINT8 *p, UINT8 ctr_id) {
  btm_coex_status_cmplt("btm_set_ble_host_chnl_class_cmplt", BTM_COEX_SET_BLE_CHNL_CLASS_EVT, p[0],
                        ctr_id);
}

void btm_set_mws_chan_params_cmplt(UINT8 *p, UINT8 ctr_id) {
  btm_coex_status_cmplt("btm_set_mws_chan_params_cmplt", BTM_COEX_SET_MWS_CHAN_PARAMS_EVT, p[0],
                        ctr_id);
}

void btm_set_extrn_frame_cfg_cmplt(UINT8 *p, UINT8 ctr_id) {
  btm_coex_status_cmplt("btm_set_extrn_frame_cfg_cmplt", BTM_COEX_SET_EXTRN_FRAME_CFG_EVT, p[0],
                        ctr_id);
}

void btm_set_mws_trans_layer_cmplt(UINT8 *p, UINT8 ctr_id) {
  btm_coex_status_cmplt("btm_set_mws_trans_layer_cmplt", BTM_COEX_SET_MWS_TRANS_LAYER_EVT, p[0],
                        ctr_id);
}

void btm_set_mws_scan_freq_table_cmplt(UINT8 *p, UINT8 ctr_id) {
  btm_coex_status_cmplt("btm_set_mws_scan_freq_table_cmplt", BTM_COEX_SET_MWS_SCAN_FREQ_TABLE_EVT,
                        p[0], ctr_id);
}

void btm_set_mws_pattern_cfg_cmplt(UINT8 *p, UINT8 ctr_id) {
  btm_coex_status_cmplt("btm_set_mws_pattern_cfg_cmplt", BTM_COEX_SET_MWS_PATTERN_CFG_EVT, p[0],
                        ctr_id);
}

/* The 16 signaling values follow the status; a short answer is reported as a failure. */
void btm_set_mws_signaling_cmplt(UINT8 *p, UINT16 evt_len, UINT8 ctr_id) {
  tBTM_COEX_EVT_PARAMS params;
  memset(&params, 0, sizeof(params));
  tBTM_COEX_SET_MWS_SIGNALING_EVT_PARAMS *s = &params.signaling;
  // An empty answer has no status byte to read and counts as an unspecified error.
  s->status = (evt_len >= 1) ? p[0] : HCI_ERR_UNSPECIFIED;
  BTM_TRACE_DEBUG("btm_set_mws_signaling_cmplt() status 0x%02x, ctr_id %d", s->status, ctr_id);
  if (s->status == HCI_SUCCESS) {
    // The status and 16 two-byte values need 33 bytes: an answer of 32 is refused, and bytes after
    // the 33rd are ignored. A failure skips this test, since it may consist of the status alone.
    if (evt_len < 1 + 16 * 2) {
      BTM_TRACE_WARNING("btm_set_mws_signaling_cmplt() short answer (%d)", evt_len);
      // The status is overwritten so that the client does not take the zeroed fields for values
      // from a successful command.
      s->status = HCI_ERR_UNSPECIFIED;
    } else {
      UINT8 *q = p + 1;
      // The table lists the fields in the order they arrive, so reordering it would put values in
      // the wrong fields. STREAM_TO_UINT16 reads low byte first and moves q on by two;
      // bl_tx_on_assert_offset, at index 8, comes from p[17] and p[18].
      UINT16 *fields[16] = {&s->bl_rx_pri_assert_offset,     &s->bl_rx_pri_assert_jitter,
                            &s->bl_rx_pri_deassert_offset,   &s->bl_rx_pri_deassert_jitter,
                            &s->p802_rx_pri_assert_offset,   &s->p802_rx_pri_assert_jitter,
                            &s->p802_rx_pri_deassert_offset, &s->p802_rx_pri_deassert_jitter,
                            &s->bl_tx_on_assert_offset,      &s->bl_tx_on_assert_jitter,
                            &s->bl_tx_on_deassert_offset,    &s->bl_tx_on_deassert_jitter,
                            &s->p802_tx_on_assert_offset,    &s->p802_tx_on_assert_jitter,
                            &s->p802_tx_on_deassert_offset,  &s->p802_tx_on_deassert_jitter};
      for (UINT16 *f : fields)
        STREAM_TO_UINT16(*f, q);
    }
  }
  btm_coex_report(BTM_COEX_SET_MWS_SIGNALING_EVT, ctr_id, &params);
}

/* Reads the rates of one direction: each transport's count as received; kept transports keep
 * at most BTM_COEX_MAX_BAUD_RATES, packed one after the other. FALSE when the answer is short. */
static BOOLEAN btm_coex_read_rates(UINT8 **pp, UINT8 *p_end, UINT8 n, const UINT8 *counts,
                                   UINT32 *p_out) {
  // out runs across transports. With counts 2 and 1 the first transport fills p_out[0] and
  // p_out[1], the second p_out[2], so a reader finds a transport's rates by adding up the capped
  // counts before it. p_out needs room for BTM_COEX_MAX_TRANSPS times BTM_COEX_MAX_BAUD_RATES
  // entries.
  UINT16 out = 0;
  for (UINT8 t = 0; t < n; t++) {
    for (UINT8 r = 0; r < counts[t]; r++) {
      // Checked before each four-byte read. On FALSE, p_out may already be partly filled, and the
      // caller has to discard it.
      if (p_end - *pp < 4)
        return FALSE;
      UINT32 rate;
      STREAM_TO_UINT32(rate, *pp);
      // Rates over a limit are still read from the stream, so that *pp ends exactly where the next
      // direction begins.
      if (t < BTM_COEX_MAX_TRANSPS && r < BTM_COEX_MAX_BAUD_RATES)
        p_out[out++] = rate;
    }
  }
  return TRUE;
}

// The answer holds the status, the number of transports n, n layer numbers, n rate counts, then
// all rates to the MWS device and all rates from it, four bytes each. Two transports with counts 1
// and 2 take 1 + 1 + 2 + 2 + 12 + 12 = 30 bytes.
void btm_get_mws_trans_layer_cmplt(UINT8 *p, UINT16 evt_len, UINT8 ctr_id) {
  tBTM_COEX_EVT_PARAMS params;
  memset(&params, 0, sizeof(params));
  tBTM_COEX_GET_MWS_TRANS_LAYER_EVT_PARAMS *r = &params.transport;
  UINT8 *p_end = p + evt_len;
  r->status = (evt_len >= 1) ? p[0] : HCI_ERR_UNSPECIFIED;
  BTM_TRACE_DEBUG("btm_get_mws_trans_layer_cmplt() status 0x%02x, ctr_id %d", r->status, ctr_id);
  // Nothing further to decode: an error, no transport count, or a count of zero. The status goes
  // out as set above, with zero transports.
  if (r->status != HCI_SUCCESS || evt_len < 2 || p[1] == 0) {
    btm_coex_report(BTM_COEX_GET_MWS_TRANS_LAYER_EVT, ctr_id, &params);
    return;
  }
  UINT8 *q = p + 1;
  UINT8 n;
  STREAM_TO_UINT8(n, q);
  UINT8 kept = n;
  if (n > BTM_COEX_MAX_TRANSPS) {
    BTM_TRACE_WARNING(
        "btm_get_mws_trans_layer_cmplt() too many transports (0x%02x), accept data "
        "for %d firsts only",
        n, BTM_COEX_MAX_TRANSPS);
    kept = BTM_COEX_MAX_TRANSPS;
  }
  // Holds the counts as received, for all of the up to 255 transports a one-byte n can announce,
  // because btm_coex_read_rates needs the uncapped numbers to step over what is not kept.
  UINT8 counts[256];
  // Covers the n layer numbers and the n counts together, so the two loops below need no check of
  // their own.
  BOOLEAN ok = (p_end - q >= 2 * n);
  if (ok) {
    for (UINT8 t = 0; t < n; t++) {
      UINT8 layer;
      STREAM_TO_UINT8(layer, q);
      // Layers past the limit are read but not stored; skipping the read would leave q short of
      // the counts.
      if (t < kept)
        r->transp_layer[t] = layer;
    }
    for (UINT8 t = 0; t < n; t++) {
      STREAM_TO_UINT8(counts[t], q);
      if (t < kept) {
        UINT8 c = counts[t];
        if (c > BTM_COEX_MAX_BAUD_RATES) {
          BTM_TRACE_WARNING(
              "btm_get_mws_trans_layer_cmplt() too many baud rates (0x%02x) for "
              "layer[%d], accept data for %d firsts only",
              c, t, BTM_COEX_MAX_BAUD_RATES);
          c = BTM_COEX_MAX_BAUD_RATES;
        }
        // The client gets the capped count, which matches the number of rates stored for this
        // transport.
        r->num_baud_rates[t] = c;
      }
    }
    // The order matters: the first call leaves q at the start of the second direction, and if it
    // fails the second is not made.
    ok = btm_coex_read_rates(&q, p_end, n, counts, r->to_mws_baud_rate) &&
         btm_coex_read_rates(&q, p_end, n, counts, r->from_mws_baud_rate);
  }
  if (!ok) {
    /* The counts promise more than the answer holds: nothing of it is trusted. */
    BTM_TRACE_WARNING("btm_get_mws_trans_layer_cmplt() short answer (%d), dropped", evt_len);
    memset(&params, 0, sizeof(params));
    r->status = HCI_ERR_UNSPECIFIED;
  } else {
    // Set only once the whole answer has been read, so a dropped answer shows zero transports.
    r->num_transps = kept;
  }
  btm_coex_report(BTM_COEX_GET_MWS_TRANS_LAYER_EVT, ctr_id, &params);
}

// Turns a failed command into the event its completion would have sent, by passing the local
// status byte as a one-byte answer. An opcode not listed here produces no event.
void btm_coexist_status_fail(UINT16 opcode, UINT8 status, UINT8 ctr_id) {
  BTM_TRACE_EVENT("BTM: btm_coexist_status_fail() opcode 0x%04x, status 0x%02x, ctr_id 0x%02x",
                  opcode, status, ctr_id);
  switch (opcode) {
    case HCI_SET_AFH_CHANNELS:
      btm_set_afh_host_chnl_class_cmplt(&status, ctr_id);
      break;
    case HCI_BLE_SET_HOST_CHNL_CLASS:
      btm_set_ble_host_chnl_class_cmplt(&status, ctr_id);
      break;
    case HCI_SET_MWS_CHANNEL_PARAMETERS:
      btm_set_mws_chan_params_cmplt(&status, ctr_id);
      break;
    case HCI_SET_EXTERNAL_FRAME_CONFIGURATION:
      btm_set_extrn_frame_cfg_cmplt(&status, ctr_id);
      break;
    case HCI_SET_MWS_SIGNALING:
      // The length of 1 tells the parser that only the status byte exists, which keeps it from
      // reading past the local variable.
      btm_set_mws_signaling_cmplt(&status, 1, ctr_id);
      break;
    case HCI_SET_MWS_TRANSPORT_LAYER:
      btm_set_mws_trans_layer_cmplt(&status, ctr_id);
      break;
    case HCI_SET_MWS_SCAN_FREQUENCY_TABLE:
      btm_set_mws_scan_freq_table_cmplt(&status, ctr_id);
      break;
    case HCI_SET_MWS_PATTERN_CONFIGURATION:
      btm_set_mws_pattern_cfg_cmplt(&status, ctr_id);
      break;
    case HCI_GET_MWS_TRANS_LAYER_CFG:
      btm_get_mws_trans_layer_cmplt(&status, 1, ctr_id);
      break;
    default:
      break;
  }
}
