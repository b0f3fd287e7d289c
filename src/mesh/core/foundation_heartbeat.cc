/* Heartbeat: the node's publication (a transport control message sent periodically and on
 * feature changes, on one millisecond timer) and subscription (the counters of the one chosen
 * source, kept as a period log and a start time), with their configuration messages. Both
 * states live in the node record. Stack task only. */
#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/foundation_crt_msg.h"
#include "mesh/core/friend.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"

// Configuration requests are checked, stored in the node record, saved and answered with a status.
// Publishing runs through foundation_heartbeat_publication_start, which sends one heartbeat, takes
// it off the count and arms the timer, whose callback enters the same function again until the
// count is used up. Feature changes join this loop at the same point, so a heartbeat sent early
// restarts the period. Subscription has no timer: its end is worked out from the start time and
// period log when a request arrives.
#define HB_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_HEARTBEAT, d, __VA_ARGS__)

#define HB_OPCODE 0x0A
#define HB_FEATURE_RELAY 0x01
#define HB_FEATURE_PROXY 0x02
#define HB_FEATURE_FRIEND 0x04
#define HB_FEATURE_LOW_POWER 0x08
#define HB_FEATURE_DF 0x10
/* Only the relay, proxy, friend and low power bits can be configured. */
#define HB_FEATURES_CONFIGURABLE 0x000F
// Also a marker in the stored count: it is not decremented, so publication goes on without end.
#define HB_COUNT_ENDLESS 0xFFFF
/* CountLog 0x11 would give 2^16, which 16 bits cannot hold: the largest count kept instead. */
#define HB_COUNT_LOG_MAX 0x11
// One below the endless marker, so the largest finite count still runs down.
#define HB_COUNT_LARGEST 0xFFFE
// Limits a period to 2^16 = 65536 seconds.
#define HB_LOG_MAX 0x11

// Tick in milliseconds at which the armed timer is due; stopping through start or reset clears it
// to 0.
UINT64 foundation_heartbeat_publication_timer_end;
static tavra_timer_t foundation_heartbeat_publication_timer;
// Guards one-time initialisation, as the timer may first be needed by init or by a feature change.
static BOOLEAN foundation_heartbeat_timer_ready;

/* ---- log encodings ---- */

UINT16 foundation_heartbeat_count_from_log(UINT8 log) {
  if (log == 0)
    return 0;
  if (log == 0xFF)
    return HB_COUNT_ENDLESS;
  // Must come after the 0xFF test, which would otherwise be caught here and turned into a finite
  // count.
  if (log >= HB_COUNT_LOG_MAX)
    return HB_COUNT_LARGEST;
  // Log 1 gives 1, log 5 gives 16 and log 0x10 gives 0x8000, the last power that fits.
  return (UINT16)(1u << (log - 1));
}

// Rounds up to the next power of two: 5 gives 4, standing for 8. The largest finite count, 0xFFFE,
// gives 0x11, matching the conversion back.
UINT8 foundation_heartbeat_publication_count_to_log(UINT16 count) {
  if (count == 0)
    return 0;
  if (count == HB_COUNT_ENDLESS)
    return 0xFF;
  UINT8 n = 1;
  // The 32-bit shift is needed because 0xFFFE is reached only at 2^16.
  while (((UINT32)1 << (n - 1)) < count)
    n++;
  return n;
}

// Seconds, with 0 for no period. The log must stay within 32 for the shift; the handlers admit at
// most HB_LOG_MAX.
UINT32 foundation_heartbeat_period_from_log(UINT8 log) {
  return log == 0 ? 0 : (UINT32)1 << (log - 1);
}

UINT8 foundation_heartbeat_period_to_log(UINT32 period) {
  if (period == 0)
    return 0;
  UINT8 n = 1;
  // Rounds up as well. The 64-bit shift lets the loop end for periods above 2^31, where 32 bits
  // would run out.
  while (((UINT64)1 << (n - 1)) < period)
    n++;
  return n;
}

/* ---- publication ---- */

static void foundation_heartbeat_publication_timer_callback(uintptr_t param) {
  HB_TRACE(3, "Heartbeat Publication timer\n");
  foundation_heartbeat_publication_start();
}

static void hb_timer_prepare(void) {
  if (!foundation_heartbeat_timer_ready) {
    tavra_init_timer(&foundation_heartbeat_publication_timer,
                     foundation_heartbeat_publication_timer_callback, 0,
                     TAVRA_MILLI_SECONDS_TIMER);
    foundation_heartbeat_timer_ready = TRUE;
  }
}

UINT16 foundation_heartbeat_publication_get_active_features(void) {
  const mesh_core_node_state_t *st = &node_nv_data.state;
  const UINT16 f = node_nv_data.heartbeat_publication.features;
  UINT16 active = 0;
  if (st->state_gatt_proxy == MESH_STATE_ON && (f & HB_FEATURE_PROXY))
    active |= HB_FEATURE_PROXY;
  if (st->state_relay == MESH_STATE_ON && (f & HB_FEATURE_RELAY))
    active |= HB_FEATURE_RELAY;
  if (st->state_friend == MESH_STATE_ON && (f & HB_FEATURE_FRIEND))
    active |= HB_FEATURE_FRIEND;
  if (low_power_friendship_established() != 0)
    active |= HB_FEATURE_LOW_POWER;
  if (st->df.directed_forwarding == MESH_STATE_ON && (f & HB_FEATURE_DF))
    active |= HB_FEATURE_DF;
  return active;
}

// Each call that passes the checks uses up one of the count and sends one heartbeat. Calling it
// again while a period runs is allowed, since the old timer is stopped first.
void foundation_heartbeat_publication_start(void) {
  // Has to precede the stop, which would otherwise act on an uninitialised timer.
  hb_timer_prepare();
  tavra_stop_timer(&foundation_heartbeat_publication_timer);
  foundation_heartbeat_publication_timer_end = 0;
  mesh_heartbeat_pub_t *pub = &node_nv_data.heartbeat_publication;
  /* Nothing to publish, or nowhere to: an unassigned destination takes no heartbeat. */
  if (pub->count == 0 || pub->dst == 0)
    return;
  // The reduced count is saved before sending, so after a restart the publication resumes with
  // what is left.
  if (pub->count != HB_COUNT_ENDLESS) {
    pub->count--;
    mesh_save_node_nv_data();
  }
  UINT8 slot;
  if (!find_netkey_(pub->net_key_idx, &slot)) {
    HB_TRACE(1,
             "!Heartbeat publication start: net key is not found "
             "node_nv_data.heartbeat_publication.net_key_idx:%x\n",
             pub->net_key_idx);
    return;
  }
  mesh_set_adv_params(0, MESH_ADV_REPEAT_DEFAULT, 0, MESH_ADV_FLAG_QUEUEABLE, pub->dst, 0);
  const UINT16 features = foundation_heartbeat_publication_get_active_features();
  // The features go high octet first, as transport control messages require, unlike the
  // little-endian configuration messages.
  const UINT8 params[3] = {pub->ttl, (UINT8)(features >> 8), (UINT8)features};
  upper_transport_layer_send_ctrl(HB_OPCODE, params, sizeof(params), slot, MESH_SEC_TYPE_NET,
                                  node_nv_data.state.node_id, pub->dst, pub->ttl);
  // After the last heartbeat the count is 0 and no timer is armed. A period log of 0 also sends
  // just this one.
  if (pub->count != 0 && pub->period_log != 0) {
    // The longest period, 65536 s, is 65,536,000 ms and fits 32 bits.
    const UINT32 ms = foundation_heartbeat_period_from_log(pub->period_log) * 1000;
    foundation_heartbeat_publication_timer_end = tavra_bt_mesh_core_get_tick_count() + ms;
    tavra_start_timer(&foundation_heartbeat_publication_timer, ms);
  }
}

void foundation_heartbeat_publication_init(void) {
  hb_timer_prepare();
  foundation_heartbeat_publication_start();
}

void foundation_heartbeat_reset(void) {
  // Nothing can be running before the first initialisation, so the stop is skipped then.
  if (foundation_heartbeat_timer_ready)
    tavra_stop_timer(&foundation_heartbeat_publication_timer);
  foundation_heartbeat_publication_timer_end = 0;
}

void foundation_hearbeat_netkey_deleted(UINT16 net_key_idx) {
  mesh_heartbeat_pub_t *pub = &node_nv_data.heartbeat_publication;
  if (pub->net_key_idx != net_key_idx)
    return;
  foundation_heartbeat_reset();
  pub->count = 0;
  // Clearing the features matters as much as clearing the count: otherwise the next feature change
  // would set the count to 1 and start again.
  pub->features = 0;
  mesh_save_node_nv_data();
}

/* A change of a feature the publication names sends one heartbeat now (and restarts a running
 * period). */
static void hb_feature_changed(UINT16 bit) {
  mesh_heartbeat_pub_t *pub = &node_nv_data.heartbeat_publication;
  if (!(pub->features & bit))
    return;
  // An exhausted count is raised to 1 so that start doesn't return early; start takes it back to 0
  // and arms no timer, which gives a single heartbeat.
  if (pub->count == 0)
    pub->count = 1;
  foundation_heartbeat_publication_start();
}

void foundation_heartbeat_relay_state_changed(void) {
  hb_feature_changed(HB_FEATURE_RELAY);
}

void foundation_heartbeat_proxy_state_changed(void) {
  hb_feature_changed(HB_FEATURE_PROXY);
}

void foundation_heartbeat_friend_state_changed(void) {
  hb_feature_changed(HB_FEATURE_FRIEND);
}

void foundation_heartbeat_low_power_state_changed(void) {
  hb_feature_changed(HB_FEATURE_LOW_POWER);
}

void foundation_heartbeat_df_state_changed(void) {
  hb_feature_changed(HB_FEATURE_DF);
}

/* ---- publication configuration ---- */

void foundation_heartbeat_publication_send_status(UINT8 status, UINT16 src, UINT16 features,
                                                  BOOLEAN mirror_credentials) {
  const mesh_heartbeat_pub_t *pub = &node_nv_data.heartbeat_publication;
  UINT8 msg[16];
  const UINT16 len = foundation_heartbeat_crt_publication_status(
      msg, status, pub->dst, foundation_heartbeat_publication_count_to_log(pub->count),
      pub->period_log, pub->ttl, features, pub->net_key_idx);
  if (mirror_credentials)
    foundation_send_status_(src, msg, len);
  else
    access_layer_send(msg, len, ACCESS_KEY_OWN_DEV, 0, src, node_nv_data.state.state_default_ttl,
                      0, NULL, MESH_REPLY_MARKER);
}

void foundation_heartbeat_handle_publication_get(UINT16 src, const UINT8 *params, UINT16 len) {
  if (len != 0)
    return;
  const mesh_heartbeat_pub_t *pub = &node_nv_data.heartbeat_publication;
  UINT8 slot;
  // A stored key index whose key no longer exists is reported as an invalid key, along with the
  // stored values.
  const UINT8 status =
      find_netkey_(pub->net_key_idx, &slot) ? FND_STATUS_SUCCESS : FND_STATUS_INVALID_NETKEY;
  foundation_heartbeat_publication_send_status(status, src, pub->features, FALSE);
}

void foundation_heartbeat_handle_publication_set(UINT16 src, const UINT8 *params, UINT16 len) {
  HB_TRACE(3, "Received Heartbeat Publication Set: src_id:%x params_len:%d\n", src, len);
  // Destination 2, count 1, period 1, ttl 1, features 2 and key index 2 make 9 octets.
  if (len != 9)
    return;
  const UINT16 dst = (UINT16)(params[0] | (params[1] << 8));
  const UINT8 count_log = params[2];
  const UINT8 period_log = params[3];
  const UINT8 ttl = params[4];
  const UINT16 features = (UINT16)((params[5] | (params[6] << 8)) & HB_FEATURES_CONFIGURABLE);
  const UINT16 net_key_idx = (UINT16)(params[7] | (params[8] << 8));
  // Invalid values are dropped without an answer. Count logs 0x12 to 0xFE have no meaning, while
  // 0xFF is allowed as endless; a ttl has seven bits.
  if (MESH_ADDR_IS_VIRTUAL(dst) || (count_log >= 0x12 && count_log <= 0xFE) ||
      period_log > HB_LOG_MAX || (ttl & 0x80) || net_key_idx > MESH_KEY_IDX_MASK)
    return;
  UINT8 slot;
  if (!find_netkey_(net_key_idx, &slot)) {
    /* The status carries the values received, not the ones stored. */
    UINT8 msg[16];
    const UINT16 n = foundation_heartbeat_crt_publication_status(
        msg, FND_STATUS_INVALID_NETKEY, dst, count_log, period_log, ttl, features, net_key_idx);
    foundation_send_status_(src, msg, n);
    return;
  }
  mesh_heartbeat_pub_t *pub = &node_nv_data.heartbeat_publication;
  pub->dst = dst;
  pub->count = foundation_heartbeat_count_from_log(count_log);
  pub->period_log = period_log;
  pub->ttl = ttl;
  pub->features = features;
  pub->net_key_idx = net_key_idx;
  mesh_save_node_nv_data();
  // The status goes out before the first heartbeat, because start lowers the count: with count log
  // 2 the count is 2 and the status says 2, but afterwards it would be 1 and say 1.
  foundation_heartbeat_publication_send_status(FND_STATUS_SUCCESS, src, features, FALSE);
  if (dst != 0)
    foundation_heartbeat_publication_start();
  else
    HB_TRACE(3, "! no pubs for dst=0\n");
}

/* ---- subscription configuration ---- */

static UINT64 hb_now_s(void) {
  return tavra_bt_mesh_core_get_tick_count() / 1000;
}

void foundation_heartbeat_send_subs_status(UINT8 status, UINT16 src) {
  const mesh_heartbeat_subs_t *s = &node_nv_data.heartbeat_subs;
  UINT8 msg[16];
  const UINT16 len = foundation_heartbeat_crt_subs_status(msg, status, s->src, s->dst,
                                                          s->period_log, s->count, s->min_hops,
                                                          s->max_hops);
  foundation_send_status_(src, msg, len);
}

void foundation_heartbeat_handle_subs_set(UINT16 src, const UINT8 *params, UINT16 len) {
  // Two addresses and a period log make 5 octets.
  if (len != 5)
    return;
  const UINT16 hb_src = (UINT16)(params[0] | (params[1] << 8));
  const UINT16 hb_dst = (UINT16)(params[2] | (params[3] << 8));
  const UINT8 period_log = params[4];
  // The source must be 0 or a unicast address, which has the top bit clear.
  if ((hb_src & 0x8000) || period_log > HB_LOG_MAX)
    return;
  // Accepted destinations are 0, this node's own address and the range from 0xC000 up.
  if (hb_dst != 0 && hb_dst != node_nv_data.state.node_id && hb_dst < 0xC000)
    return;
  mesh_heartbeat_subs_t *s = &node_nv_data.heartbeat_subs;
  const UINT64 now = hb_now_s();
  // One zero among the three values is enough to stop the subscription.
  if (hb_src != 0 && hb_dst != 0 && period_log != 0) {
    // Running means that all three stored values are set and the period hasn't ended: start 100
    // with log 4 lasts 8 s, up to but not including 108.
    const BOOLEAN running =
        s->src != 0 && s->dst != 0 && s->period_log != 0 &&
        now < s->start_time + foundation_heartbeat_period_from_log(s->period_log);
    if (running && s->src == hb_src && s->dst == hb_dst) {
      s->period_log = period_log;
    } else {
      HB_TRACE(3, "start receiving heartbeat messages\n");
      s->src = hb_src;
      s->dst = hb_dst;
      s->period_log = period_log;
      s->count = 0;
      // The minimum starts at the top of the seven-bit range and the maximum at the bottom, the
      // usual start for tracking extremes.
      s->min_hops = 0x7F;
      s->max_hops = 0;
      s->start_time = now;
    }
  } else {
    // Count and hop values are left in place, so the status sent below still reports what was
    // gathered.
    HB_TRACE(3, "stop receiving heartbeat messages count:%d\n", s->count);
    s->src = 0;
    s->dst = 0;
    s->period_log = 0;
    s->start_time = 0;
  }
  mesh_save_node_nv_data();
  foundation_heartbeat_send_subs_status(FND_STATUS_SUCCESS, src);
}

void foundation_heartbeat_handle_subs_get(UINT16 src, const UINT8 *params, UINT16 len) {
  HB_TRACE(3, "Received Heartbeat Subs Get: src_id:%x params_len:%d\n", src, len);
  if (len != 0)
    return;
  mesh_heartbeat_subs_t *s = &node_nv_data.heartbeat_subs;
  UINT8 period_log = 0;
  if (s->period_log != 0) {
    const UINT64 now = hb_now_s();
    const UINT64 end = s->start_time + foundation_heartbeat_period_from_log(s->period_log);
    if (now < end) {
      // The time left is sent, not the configured period: with 5 s remaining the log is 4, rounded
      // up to 8 s.
      period_log = foundation_heartbeat_period_to_log((UINT32)(end - now));
    } else {
      // Storing the expiry lets later queries skip the time check and the save. Source,
      // destination and counters stay available.
      s->period_log = 0;
      mesh_save_node_nv_data();
    }
  }
  UINT8 msg[16];
  UINT16 n;
  // Without a complete address pair, the count is the one stored value still reported; the rest is
  // sent as 0.
  if (s->src != 0 && s->dst != 0)
    n = foundation_heartbeat_crt_subs_status(msg, FND_STATUS_SUCCESS, s->src, s->dst, period_log,
                                             s->count, s->min_hops, s->max_hops);
  else
    n = foundation_heartbeat_crt_subs_status(msg, FND_STATUS_SUCCESS, 0, 0, 0, s->count, 0, 0);
  foundation_send_status_(src, msg, n);
}
