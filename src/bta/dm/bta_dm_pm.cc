/* Device manager power management: per connected peer, the link mode (active, sniff, park,
 * suspend) and sniff subrating chosen from the connection reports of every service on that
 * peer through constant tables, usually after a per-service delay. Runs in the stack task;
 * mode reports and timer expiries come back as events 273 and 274. */
#include <string.h>

#include "bta/dm/bta_dm_pm_int.h"
#include "bta/hh/bta_hh_api.h"
#include "bta/sys/bta_sys_kept.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Service reports are folded into one shared list, and the strongest mode wanted by a peer's
// services is then either requested at once or held back by a timer. Reports enter through
// bta_dm_pm_cback, which updates this list and calls bta_dm_pm_set_mode. An expired timer leads
// back there through a posted event, and the choice is made afresh before it is carried out. The
// stack's mode reports take the same posted route to bta_dm_pm_btm_status, which keeps the flags
// of the peer and chooses again after a return to active or a failed attempt. bta_dm_init_pm has
// to run first, since it marks the timer slots as free.
tBTA_DM_CONNECTED_SRVCS bta_dm_conn_srvcs;

// A wildcard in the configuration rows; it is also written to a timer slot when the slot is
// cleared.
#define BTA_ALL_APP_ID 0xFF
// The spec_idx values of the configuration rows are used as indexes without a check, so they have
// to stay within 0 to 15.
#define BTA_DM_PM_NUM_SPEC 16

/* Module id, application id (0xFF any) and the row of the power-mode table (`bta_dm_pm_spec`)
 * it uses. Row 0's app_id counts the rows that follow. */
static const tBTA_DM_PM_CFG bta_dm_pm_cfg[] = {
    {0, 26, 0},    {5, 0xFF, 0},   {25, 0xFF, 11}, {4, 0xFF, 1},   {17, 0xFF, 3},  {18, 0xFF, 12},
    {9, 0xFF, 6},  {8, 0xFF, 7},   {19, 0xFF, 2},  {21, 5, 5},     {21, 0xFF, 4},  {23, 0xFF, 10},
    {22, 0xFF, 7}, {6, 0xFF, 6},   {7, 0xFF, 7},   {27, 0xFF, 10}, {26, 0xFF, 7},  {48, 0xFF, 7},
    {49, 0xFF, 7}, {28, 0xFF, 8},  {33, 0xFF, 9},  {13, 0xFF, 13}, {35, 0xFF, 12}, {36, 0xFF, 10},
    {37, 0xFF, 7}, {29, 0xFF, 14}, {30, 0xFF, 15}};
// The order of rows matters, because the lookup takes the first match: {21, 5, 5} has to precede
// {21, 0xFF, 4}, or application 5 would get row 4. Adding a row also means raising the count of 26
// in row 0, or the last row is not searched.
const tBTA_DM_PM_CFG *p_bta_dm_pm_cfg = bta_dm_pm_cfg;

#define NA \
  { 0, 0 }
// Gives a first preference and an empty second one. Once the first mode has failed on a link, a
// service with such an entry therefore asks for nothing.
#define A(act, to) \
  {                \
    {act, to}, {   \
      0, 0         \
    }              \
  }
// No wish in either preference. A report with this entry leaves the service list alone, unless the
// service has just opened on a link that uses subrating.
#define N     \
  {           \
    {0, 0}, { \
      0, 0    \
    }         \
  }
/* Per connection status 0-9 (open, close, app open, app close, SCO open, SCO close, idle,
 * busy, suspend check, unused): first and second preference. */
static const tBTA_DM_PM_SPEC bta_dm_pm_spec[BTA_DM_PM_NUM_SPEC] = {
    /* 0: audio gateway */
    {0x30,
     2,
     {A(0x20, 5000), A(0x01, 0), N, N, A(0x23, 0), A(0x20, 5000), A(0x20, 5000), A(0x40, 0),
      A(0x04, 4000), A(0x80, 5000)}},
    /* 1: data gateway */
    {0x20, 2, {A(0x20, 5000), A(0x01, 0), A(0x40, 0), N, N, N, A(0x20, 1000), A(0x40, 0), N, N}},
    /* 2: HID device */
    {0x30,
     3,
     {A(0x24, 5000), A(0x01, 0), N, N, N, N, A(0x22, 5000), A(0x24, 0), A(0x04, 20000), N}},
    /* 3: audio source */
    {0x20, 2, {A(0x20, 5000), A(0x01, 0), N, N, N, N, A(0x20, 5000), A(0x40, 0), A(0x04, 5000), N}},
    /* 4: HID host */
    {0x30, 1, {A(0x22, 7000), N, N, N, N, N, A(0x22, 7000), A(0x22, 7000), A(0x04, 7000), N}},
    /* 5: HID host, application 5 */
    {0x30, 1, {A(0x25, 3000), N, N, N, N, N, A(0x25, 3000), A(0x40, 0), N, N}},
    /* 6: file transfer and object push clients */
    {0x20, 2, {A(0x40, 0), A(0x01, 0), A(0x40, 0), N, N, N, A(0x20, 5000), A(0x40, 0), N, N}},
    /* 7: servers */
    {0x20, 2, {A(0x40, 0), A(0x01, 0), A(0x40, 0), N, N, N, A(0x20, 7000), A(0x40, 0), N, N}},
    /* 8: health */
    {0x20, 2, {A(0x20, 5000), A(0x01, 0), N, N, N, N, N, A(0x40, 0), N, N}},
    /* 9: remote control */
    {0x20, 2, {A(0x22, 1000), N, N, N, N, N, A(0x20, 3000), A(0x40, 0), N, N}},
    /* 10: phonebook and message clients */
    {0x20, 2, {A(0x40, 0), A(0x01, 0), A(0x40, 0), N, N, N, A(0x20, 5000), A(0x40, 0), N, N}},
    /* 11: hands-free unit */
    {0x30,
     2,
     {A(0x20, 4000), A(0x01, 0), N, N, A(0x23, 0), A(0x20, 4000), A(0x20, 3000), A(0x40, 0), N,
      A(0x80, 4000)}},
    /* 12: audio sink, SIM access */
    {0x20, 2, {A(0x20, 3000), A(0x01, 0), N, N, N, N, A(0x20, 3000), A(0x40, 0), N, N}},
    /* 13: PAN */
    {0x20, 2, {A(0x40, 0), A(0x01, 0), A(0x40, 0), N, N, N, A(0x20, 5000), A(0x40, 0), N, N}},
    /* 14: GATT client */
    {0x30,
     2,
     {A(0x20, 10000), A(0x01, 0), A(0x40, 0), N, N, N, A(0x20, 10000), A(0x40, 0), N,
      A(0x80, 5000)}},
    /* 15: GATT server */
    {0x30, 2, {N, N, N, N, N, N, N, N, N, A(0x80, 5000)}}};
#undef NA
#undef A
#undef N
// Each row starts with the mask of low-power modes the service permits and its row in the
// subrating table; the actions by connection status follow, with delays in milliseconds.
const tBTA_DM_PM_SPEC *p_bta_dm_pm_spec = bta_dm_pm_spec;

/* Sniff parameter sets 0-5 and the park set 6: max, min, attempt, timeout, mode. */
static const tBTM_PM_PWR_MD bta_dm_pm_md[] = {
    {800, 400, 4, 4, BTM_PM_MD_SNIFF}, {400, 200, 4, 4, BTM_PM_MD_SNIFF},
    {180, 150, 4, 4, BTM_PM_MD_SNIFF}, {150, 50, 4, 4, BTM_PM_MD_SNIFF},
    {54, 30, 4, 4, BTM_PM_MD_SNIFF},   {36, 36, 2, 0, BTM_PM_MD_SNIFF},
    {800, 400, 0, 0, BTM_PM_MD_PARK}};
// Indexed by the low four bits of a sniff action. Intervals are in slots of 0.625 ms, so set 0
// asks for 250 to 500 ms and set 4 for 18.75 to 33.75 ms.
const tBTM_PM_PWR_MD *p_bta_dm_pm_md = bta_dm_pm_md;

/* Subrating rows: none, the HID host's (filled from its device data), two fixed ones. */
tBTA_DM_SSR_SPEC bta_dm_ssr_spec[BTA_DM_NUM_SSR] = {
    {0, 0, 0}, {0, 0, 2}, {1200, 2, 2}, {360, 160, 2}};
// The table is writable because bta_dm_pm_ssr fills row 1 from the HID device at hand. That row is
// shared by all HID peers and holds the values read last.
tBTA_DM_SSR_SPEC *p_bta_dm_ssr_spec = bta_dm_ssr_spec;

/* Controllers of this maker with HCI version 2 or lower may not sniff while SCO runs. None
 * is configured by default. */
UINT16 bta_dm_pm_sco_manufacturer = BTA_DM_PM_NO_MANUFACTURER;

// This row starts with a latency of 0 and gets its real value only when it is read, so code that
// tests the latency has to treat the row separately.
#define BTA_DM_PM_HID_SSR_ROW 1
#define BTA_DM_PM_HH_ID 21

// Returns the first row that fits the module and application, starting at 1 because row 0 holds
// the count. NULL means that the service has no say in the link mode.
static const tBTA_DM_PM_CFG *bta_dm_pm_find_cfg(UINT8 id, UINT8 app_id) {
  for (int i = 1; i <= p_bta_dm_pm_cfg[0].app_id; i++) {
    if (p_bta_dm_pm_cfg[i].id == id &&
        (p_bta_dm_pm_cfg[i].app_id == BTA_ALL_APP_ID || p_bta_dm_pm_cfg[i].app_id == app_id))
      return &p_bta_dm_pm_cfg[i];
  }
  return NULL;
}

// Maps an action to its timer slot within a peer's entry. Sniff actions share one slot whatever
// their parameter set, so 0x20 and 0x24 compete for it. Other actions, active among them, get
// BTA_DM_PM_MODE_TIMER_MAX, which callers have to test before indexing.
static UINT8 bta_dm_pm_timer_idx(UINT8 action) {
  if (action == BTA_DM_PM_SUSPEND)
    return BTA_DM_PM_SUSPEND_TIMER_IDX;
  if (action == BTA_DM_PM_PARK)
    return BTA_DM_PM_PARK_TIMER_IDX;
  if ((action & BTA_DM_PM_SNIFF) == BTA_DM_PM_SNIFF && action < BTA_DM_PM_ACTIVE)
    return BTA_DM_PM_SNIFF_TIMER_IDX;
  return BTA_DM_PM_MODE_TIMER_MAX;
}

// Stops one slot and forgets its service. The entry is released for other peers once its count
// reaches 0, so the caller should pass a slot that it has found to belong to a service.
static void bta_dm_pm_clear_timer_idx(tBTA_PM_TIMER *p_timer, int idx) {
  bta_sys_stop_timer(&p_timer->timer[idx]);
  p_timer->srvc_id[idx] = BTA_DM_PM_SRVC_NONE;
  p_timer->app_id[idx] = BTA_ALL_APP_ID;
  p_timer->pm_action[idx] = 0;
  if (p_timer->active > 0)
    p_timer->active--;
  if (p_timer->active == 0)
    p_timer->in_use = FALSE;
}

// Empties the service list and, if there are configuration rows, registers for reports from the
// services and from the stack. The stack returns pm_id, which later mode requests have to carry.
void bta_dm_init_pm(void) {
  memset(&bta_dm_conn_srvcs, 0, sizeof(bta_dm_conn_srvcs));
  if (p_bta_dm_pm_cfg[0].app_id != 0) {
    bta_sys_pm_register(bta_dm_pm_cback);
    BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &bta_dm_cb.pm_id, bta_dm_pm_btm_cback);
  }
  for (int i = 0; i < BTA_DM_NUM_PEER_DEVICE; i++) {
    // A free slot is recognised by BTA_DM_PM_SRVC_NONE, so it is marked explicitly, whether or not
    // the callbacks were registered.
    for (int j = 0; j < BTA_DM_PM_MODE_TIMER_MAX; j++)
      bta_dm_cb.pm_timer[i].srvc_id[j] = BTA_DM_PM_SRVC_NONE;
  }
}

// Both sources of reports are cut off first, so that no new report starts a timer while the
// running ones are being stopped.
void bta_dm_disable_pm(void) {
  BTM_PmRegister(BTM_PM_DEREG, &bta_dm_cb.pm_id, NULL);
  bta_sys_pm_register(NULL);
  for (int i = 0; i < BTA_DM_NUM_PEER_DEVICE; i++) {
    tBTA_PM_TIMER *p_timer = &bta_dm_cb.pm_timer[i];
    if (!p_timer->in_use)
      continue;
    APPL_TRACE_WARNING("disbale PM, stop dm_pm_timer:%d", i);
    for (int j = 0; j < BTA_DM_PM_MODE_TIMER_MAX; j++) {
      bta_sys_stop_timer(&p_timer->timer[j]);
      p_timer->srvc_id[j] = BTA_DM_PM_SRVC_NONE;
      p_timer->pm_action[j] = 0;
    }
    p_timer->active = 0;
    p_timer->in_use = FALSE;
  }
}

// Looks up a connected peer by address, bounded by both the count and the size of the list. It
// returns NULL for a peer no longer listed, which a delayed event can name, so the result has to
// be tested.
tBTA_DM_PEER_DEVICE *bta_dm_find_peer_device(BD_ADDR peer_addr) {
  for (int i = 0; i < bta_dm_cb.device_list.count && i < BTA_DM_NUM_PEER_DEVICE; i++) {
    if (bdcmp(bta_dm_cb.device_list.peer_device[i].peer_bdaddr, peer_addr) == 0)
      return &bta_dm_cb.device_list.peer_device[i];
  }
  return NULL;
}

// Counts list entries of the audio module over all peers, not connections on one link.
UINT8 bta_dm_get_av_count(void) {
  UINT8 count = 0;
  for (int i = 0; i < bta_dm_conn_srvcs.count && i < BTA_DM_NUM_CONN_SRVS; i++) {
    if (bta_dm_conn_srvcs.conn_srvc[i].id == BTA_DM_PM_AV_ID)
      count++;
  }
  return count;
}

// Asks for active mode with a zeroed record, as active mode needs no interval or attempt values.
void bta_dm_pm_active(BD_ADDR peer_addr) {
  tBTM_PM_PWR_MD pm;
  memset(&pm, 0, sizeof(pm));
  BTM_SetPowerMode(bta_dm_cb.pm_id, peer_addr, &pm);
}

/* Chooses the subrating row of the services on this peer with the smallest latency. */
static void bta_dm_pm_ssr(BD_ADDR peer_addr) {
  tBTA_DM_SSR_SPEC *p_spec = NULL;
  for (int i = 0; i < bta_dm_conn_srvcs.count && i < BTA_DM_NUM_CONN_SRVS; i++) {
    tBTA_DM_SRVCS *p_srvc = &bta_dm_conn_srvcs.conn_srvc[i];
    if (bdcmp(p_srvc->peer_bdaddr, peer_addr) != 0)
      continue;
    const tBTA_DM_PM_CFG *p_cfg = bta_dm_pm_find_cfg(p_srvc->id, p_srvc->app_id);
    if (p_cfg == NULL)
      continue;
    APPL_TRACE_WARNING("bta_dm_pm_ssr conn_srvc id:%d, app_id:%d", p_srvc->id, p_srvc->app_id);
    UINT8 row = p_bta_dm_pm_spec[p_cfg->spec_idx].ssr;
    // Guards the subrating table against a row number beyond its end.
    if (row >= BTA_DM_NUM_SSR)
      continue;
    // The HID row is refilled for this peer before it is compared. If the device data can't be
    // read, the service is left out rather than judged by another peer's values.
    if (row == BTA_DM_PM_HID_SSR_ROW &&
        bta_hh_read_ssr_param(peer_addr, &p_bta_dm_ssr_spec[row].max_lat,
                              &p_bta_dm_ssr_spec[row].min_rmt_to) == BTA_HH_ERR)
      continue;
    tBTA_DM_SSR_SPEC *p_cand = &p_bta_dm_ssr_spec[row];
    // The smallest latency satisfies the most demanding service: rows 2 and 3 offer 1200 and 360,
    // so 360 is taken. Row 0 carries no demand, so as the current choice it gives way to the next
    // candidate.
    if (p_spec == NULL || p_spec == &p_bta_dm_ssr_spec[0] || p_cand->max_lat < p_spec->max_lat)
      p_spec = p_cand;
  }
  if (p_spec == NULL)
    p_spec = &p_bta_dm_ssr_spec[0];
  APPL_TRACE_WARNING("bta_dm_pm_ssr:%d, lat:%d", (int)(p_spec - p_bta_dm_ssr_spec),
                     p_spec->max_lat);
  // A latency of 0 means there is nothing to ask for, so no command is sent.
  if (p_spec->max_lat)
    BTM_SetSsrParams(peer_addr, p_spec->max_lat, p_spec->min_rmt_to, p_spec->min_loc_to);
}

/* (Re)starts one mode timer of a timer entry. */
static void bta_dm_pm_start_timer(tBTA_PM_TIMER *p_timer, UINT8 idx, UINT8 action, UINT8 id,
                                  UINT8 app_id, UINT16 timeout_ms) {
  p_timer->in_use = TRUE;
  p_timer->timer[idx].p_cback = bta_dm_pm_timer_cback;
  if (p_timer->srvc_id[idx] == BTA_DM_PM_SRVC_NONE)
    p_timer->active++;
  // Only a higher action code takes over the slot. If it holds 0x22, a request for 0x20 merely
  // restarts the time, while 0x24 replaces both the action and the recorded service.
  if (p_timer->pm_action[idx] < action) {
    p_timer->pm_action[idx] = action;
    p_timer->srvc_id[idx] = id;
    p_timer->app_id[idx] = app_id;
  }
  bta_sys_start_timer(&p_timer->timer[idx], 0, timeout_ms);
}

// Requests sniff with the given parameter set, unless the link is suspended or already sniffs in a
// way that needs no change. The index must lie below the park set, which the caller checks. The
// result is kept in the info flags, where the later mode report looks for it.
static void bta_dm_pm_sniff(tBTA_DM_PEER_DEVICE *p_dev, UINT8 index) {
  UINT8 mode = BTM_PM_MD_ACTIVE;
  BTM_ReadPowerMode(p_dev->peer_bdaddr, &mode);
  if (mode == BTM_PM_MD_SUSPEND)
    return;
  APPL_TRACE_DEBUG("bta_dm_pm_sniff cur:%d, idx:%d, info:x%x", mode, index, p_dev->info);
  if (mode == BTM_PM_MD_SNIFF) {
    /* Already sniffing: only a change to start subrating is worth a new command. */
    UINT8 *p_local = BTM_ReadLocalFeatures();
    UINT8 *p_remote = BTM_ReadRemoteFeatures(p_dev->peer_bdaddr);
    // Bit 0x02 of feature byte 5 is sniff subrating. Both ends must have it, and either feature
    // pointer may be NULL, which counts as not supported.
    BOOLEAN both = p_local && p_remote && (p_local[5] & 0x02) && (p_remote[5] & 0x02);
    if (!both || (p_dev->info & BTA_DM_DI_USE_SSR))
      return;
  }
  // A copy, because the mode may get an extra flag below and the shared table is constant.
  tBTM_PM_PWR_MD pwr = p_bta_dm_pm_md[index];
  if (p_dev->info & BTA_DM_DI_INT_SNIFF)
    pwr.mode |= BTM_PM_MD_FORCE;
  tBTM_STATUS status = BTM_SetPowerMode(bta_dm_cb.pm_id, p_dev->peer_bdaddr, &pwr);
  // The request is under way. SET_SNIFF remembers that this side asked, so that the coming sniff
  // report can be told from a sniff mode started by the peer.
  if (status == BTM_CMD_STORED || status == BTM_CMD_STARTED) {
    p_dev->info =
        (UINT8)((p_dev->info & ~(BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF)) | BTA_DM_DI_SET_SNIFF);
  } else if (status == BTM_SUCCESS) {
    APPL_TRACE_DEBUG("bta_dm_pm_sniff BTM_SetPowerMode() returns BTM_SUCCESS");
    p_dev->info &= ~(BTA_DM_DI_SET_SNIFF | BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF);
  } else {
    APPL_TRACE_ERROR("bta_dm_pm_sniff BTM_SetPowerMode() returns ERR status=%d", status);
    p_dev->info &= ~(BTA_DM_DI_SET_SNIFF | BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF);
  }
}

// Chooses a mode for one peer from its listed services and delays it or carries it out. The
// highest action code wins: a service wanting 0x20 after 5000 ms and another wanting 0x40 at once
// give 0x40 with no delay. BTA_DM_PM_NEW_REQ considers first preferences only of services with a
// fresh report, whereas a restart or an expired timer considers all of them. pm_request matters
// only for an expired timer.
static void bta_dm_pm_set_mode(BD_ADDR peer_addr, UINT8 pm_request, UINT8 pm_req) {
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(peer_addr);
  if (p_dev == NULL)
    return;
  UINT8 failed = p_dev->pm_mode_failed;
  UINT8 allowed = 0, preferred = 0, action = 0;
  UINT16 timeout = 0;
  UINT8 last_id = 0, last_app_id = 0;

  for (int i = 0; i < bta_dm_conn_srvcs.count && i < BTA_DM_NUM_CONN_SRVS; i++) {
    tBTA_DM_SRVCS *p_srvc = &bta_dm_conn_srvcs.conn_srvc[i];
    if (bdcmp(p_srvc->peer_bdaddr, peer_addr) != 0)
      continue;
    const tBTA_DM_PM_CFG *p_cfg = bta_dm_pm_find_cfg(p_srvc->id, p_srvc->app_id);
    // The state indexes the action table below, so an entry outside it is passed over.
    if (p_cfg == NULL || p_srvc->state >= BTA_DM_PM_NUM_EVTS)
      continue;
    const tBTA_DM_PM_SPEC *p_spec = &p_bta_dm_pm_spec[p_cfg->spec_idx];
    const tBTA_DM_PM_ACTN *p_act = p_spec->actn_tbl[p_srvc->state];
    allowed |= p_spec->allow_mask;
    last_id = p_srvc->id;
    last_app_id = p_srvc->app_id;
    // Modes that failed on this link are skipped. After a failed sniff, 0x22 shares the sniff bit,
    // and the service falls to its second preference; in this table that is empty and adds
    // nothing.
    if (!(p_act[0].power_mode & failed)) {
      preferred |= p_act[0].power_mode;
      // The comparison is strict, so of two equal actions the one listed first keeps its delay.
      // The fresh-report mark is used up only by a service whose action is taken here.
      if (p_act[0].power_mode > action && (pm_req != BTA_DM_PM_NEW_REQ || p_srvc->new_request)) {
        p_srvc->new_request = FALSE;
        action = p_act[0].power_mode;
        timeout = p_act[0].timeout;
      }
    } else if (!(p_act[1].power_mode & failed)) {
      preferred |= p_act[1].power_mode;
      if (p_act[1].power_mode > action) {
        action = p_act[1].power_mode;
        timeout = p_act[1].timeout;
      }
    }
  }

  // A park or sniff choice that no service permits is replaced by the modes that are both
  // permitted and preferred. If none remains, the link is left as it is.
  if ((action & (BTA_DM_PM_PARK | BTA_DM_PM_SNIFF)) && !(action & BTA_DM_PM_ACTIVE) &&
      !(action & allowed & (BTA_DM_PM_PARK | BTA_DM_PM_SNIFF))) {
    action = allowed & preferred & (BTA_DM_PM_PARK | BTA_DM_PM_SNIFF);
    if (action == 0)
      return;
  }

  // An expired timer has already served its delay, so it skips this branch; otherwise it would
  // start the same wait again.
  if (timeout != 0 && pm_req != BTA_DM_PM_EXECUTE) {
    UINT8 idx = bta_dm_pm_timer_idx(action);
    tBTA_PM_TIMER *p_free = NULL;
    for (int i = 0; i < BTA_DM_NUM_PEER_DEVICE; i++) {
      tBTA_PM_TIMER *p_timer = &bta_dm_cb.pm_timer[i];
      if (p_timer->in_use && bdcmp(p_timer->peer_bdaddr, peer_addr) == 0) {
        if (idx < BTA_DM_PM_MODE_TIMER_MAX) {
          UINT32 remaining = bta_sys_get_remaining_ms(&p_timer->timer[idx]);
          // The wait is only ever lengthened: with 2000 ms left, a new 5000 ms delay restarts the
          // timer, but with 6000 ms left the running one stays.
          if (remaining < timeout) {
            bta_sys_stop_timer(&p_timer->timer[idx]);
            bta_dm_pm_start_timer(p_timer, idx, action, last_id, last_app_id, timeout);
          }
        }
        // A peer has one timer entry, so the search ends here even if nothing was restarted.
        return;
      }
      // The first free entry is only remembered, because the peer's own entry may still come later
      // in the array.
      if (!p_timer->in_use && p_free == NULL)
        p_free = p_timer;
    }
    if (p_free == NULL) {
      APPL_TRACE_WARNING("bta_dm_act dm_pm_timer no more");
      return;
    }
    bdcpy(p_free->peer_bdaddr, peer_addr);
    // The entry becomes used only inside bta_dm_pm_start_timer, so for an action without a timer
    // slot it stays free.
    if (idx < BTA_DM_PM_MODE_TIMER_MAX)
      bta_dm_pm_start_timer(p_free, idx, action, last_id, last_app_id, timeout);
    return;
  }

  // The fresh choice outranks what the timer was set for. If the timer stands for 0x20 and another
  // service is now busy with 0x40, going to sniff would slow that service, so the request is
  // dropped.
  if (pm_req == BTA_DM_PM_EXECUTE && action > pm_request) {
    APPL_TRACE_ERROR("Ignore the power mode request: %d", pm_request);
    return;
  }

  if (action == BTA_DM_PM_PARK) {
    // Recorded before the request, so that a failure report can tell which mode to avoid next
    // time.
    p_dev->pm_mode_attempted = BTA_DM_PM_PARK;
    UINT8 mode = BTM_PM_MD_ACTIVE;
    BTM_ReadPowerMode(peer_addr, &mode);
    if (mode != BTM_PM_MD_PARK) {
      tBTM_PM_PWR_MD pwr = p_bta_dm_pm_md[BTA_DM_PM_PARK_IDX];
      BTM_SetPowerMode(bta_dm_cb.pm_id, peer_addr, &pwr);
    }
  } else if (action == BTA_DM_PM_SUSPEND) {
    // This record lives on the stack and is valid only during the call below.
    tBTA_SYS_VS_TBFC_SUSPEND suspend;
    bdcpy(suspend.bd_addr, peer_addr);
    suspend.pm_id = bta_dm_cb.pm_id;
    suspend.p_peer_device = p_dev;
    bta_sys_vs_hdl(BTA_VS_TBFC_SUSPEND_EVT, &suspend);
  } else if ((action & BTA_DM_PM_SNIFF) == BTA_DM_PM_SNIFF && action < BTA_DM_PM_ACTIVE) {
    p_dev->pm_mode_attempted = BTA_DM_PM_SNIFF;
    // The low four bits select the sniff parameters: 0x24 gives set 4.
    UINT8 index = action & 0x0F;
    if (index < BTA_DM_PM_PARK_IDX)
      bta_dm_pm_sniff(p_dev, index);
  } else if (action == BTA_DM_PM_ACTIVE) {
    bta_dm_pm_active(peer_addr);
  }
}

// The version is read only if a manufacturer has been configured; by default the test ends at the
// first condition.
static BOOLEAN bta_dm_pm_sco_rule_applies(void) {
  tBTM_VERSION_INFO vers;
  memset(&vers, 0, sizeof(vers));
  if (bta_dm_pm_sco_manufacturer == BTA_DM_PM_NO_MANUFACTURER ||
      BTM_ReadLocalVersion(&vers) != BTM_SUCCESS)
    return FALSE;
  return vers.manufacturer == bta_dm_pm_sco_manufacturer && vers.hci_version <= 2;
}

// Takes one service report through a fixed sequence: link settings, cancelling the service's
// timers, updating its list entry, subrating, and finally the mode choice. The list has to be
// updated before the last two, as both read it to weigh the services against each other.
void bta_dm_pm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  APPL_TRACE_DEBUG("bta_dm_pm_cback: st(%d), id(%d), app(%d)", status, id, app_id);
  // The status is used as an index into the action table further down, so an unknown one ends
  // here.
  if (peer_addr == NULL || status >= BTA_DM_PM_NUM_EVTS)
    return;

  if ((status == BTA_SYS_SCO_OPEN || status == BTA_SYS_SCO_CLOSE) && bta_dm_pm_sco_rule_applies()) {
    /* Old controllers of this maker cannot sniff while SCO runs. */
    UINT16 policy = (status == BTA_SYS_SCO_OPEN) ? (UINT16)(bta_dm_cb.cur_policy & 0x000B)
                                                 : bta_dm_cb.cur_policy;
    // With a policy of 0x000F, the mask 0x000B clears bit 0x0004, which permits sniff; closing SCO
    // puts the current policy back. The call gets a local variable, so the stored policy is not
    // changed.
    BTM_SetLinkPolicy(peer_addr, &policy);
  } else if (id == BTA_DM_PM_HH_ID) {
    if (status == BTA_SYS_CONN_OPEN) {
      // A HID device can state its own supervision time-out. If it can't be read, the link keeps
      // the one it has.
      UINT16 sto = 0;
      if (bta_hh_read_sto_param(peer_addr, &sto) == BTA_HH_OK)
        BTM_SetLinkSuperTout(peer_addr, sto);
    } else if (status == BTA_SYS_CONN_CLOSE) {
      // Returns the link to the general time-out once the HID connection is gone, as other
      // services may still use it.
      BTM_SetLinkSuperTout(peer_addr, p_bta_dm_cfg->link_timeout);
    }
  }

  // A module without a configuration row ends here, after the link settings above have been
  // applied.
  const tBTA_DM_PM_CFG *p_cfg = bta_dm_pm_find_cfg(id, app_id);
  if (p_cfg == NULL)
    return;

  /* This service's pending timers are void now. */
  for (int i = 0; i < BTA_DM_NUM_PEER_DEVICE; i++) {
    tBTA_PM_TIMER *p_timer = &bta_dm_cb.pm_timer[i];
    if (!p_timer->in_use || bdcmp(p_timer->peer_bdaddr, peer_addr) != 0)
      continue;
    for (int j = 0; j < BTA_DM_PM_MODE_TIMER_MAX; j++) {
      if (p_timer->srvc_id[j] == id && p_timer->app_id[j] == app_id) {
        bta_dm_pm_clear_timer_idx(p_timer, j);
        break;
      }
    }
  }

  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(peer_addr);
  const tBTA_DM_PM_SPEC *p_spec = &p_bta_dm_pm_spec[p_cfg->spec_idx];
  UINT8 ssr_index = 0;
  // Subrating parameters are sent from here only when a service opens, and only once the stack has
  // reported that the link uses subrating.
  if (status == BTA_SYS_CONN_OPEN && p_dev && (p_dev->info & BTA_DM_DI_USE_SSR))
    ssr_index = p_spec->ssr;
  UINT8 first = p_spec->actn_tbl[status][0].power_mode;
  if (first == BTA_DM_PM_NO_ACTION && ssr_index == 0)
    return;

  // An entry is identified by module, application and peer together, so the same service on two
  // peers has two entries.
  int found = -1;
  for (int i = 0; i < bta_dm_conn_srvcs.count && i < BTA_DM_NUM_CONN_SRVS; i++) {
    tBTA_DM_SRVCS *p_srvc = &bta_dm_conn_srvcs.conn_srvc[i];
    if (p_srvc->id == id && p_srvc->app_id == app_id &&
        bdcmp(p_srvc->peer_bdaddr, peer_addr) == 0) {
      // Lets the next mode choice consider this service again even if its state is the same as
      // before.
      p_srvc->new_request = TRUE;
      found = i;
      break;
    }
  }

  if (first == BTA_DM_PM_NO_PREF) {
    if (found < 0) {
      APPL_TRACE_WARNING("bta_dm_act no entry for connected service cbs");
      return;
    }
    // Closes the gap, since the loops over the list stop at the count. Removing entry 1 of 4 moves
    // entries 2 and 3 down one place and leaves a count of 3.
    for (int j = found; j + 1 < bta_dm_conn_srvcs.count && j + 1 < BTA_DM_NUM_CONN_SRVS; j++)
      bta_dm_conn_srvcs.conn_srvc[j] = bta_dm_conn_srvcs.conn_srvc[j + 1];
    bta_dm_conn_srvcs.count--;
  } else if (found >= 0) {
    bta_dm_conn_srvcs.conn_srvc[found].state = status;
  } else {
    // With a full list the report is dropped, and the mode is chosen without this service later
    // on.
    if (bta_dm_conn_srvcs.count >= BTA_DM_NUM_CONN_SRVS) {
      APPL_TRACE_WARNING("bta_dm_act no more connected service cbs");
      return;
    }
    tBTA_DM_SRVCS *p_srvc = &bta_dm_conn_srvcs.conn_srvc[bta_dm_conn_srvcs.count++];
    bdcpy(p_srvc->peer_bdaddr, peer_addr);
    p_srvc->id = id;
    p_srvc->app_id = app_id;
    p_srvc->new_request = TRUE;
    p_srvc->state = status;
    APPL_TRACE_WARNING("new conn_srvc id:%d, app_id:%d", id, app_id);
  }

  // A new report wipes the memory of failed modes, so a sniff refused earlier may be tried again.
  if (p_dev) {
    p_dev->pm_mode_attempted = 0;
    p_dev->pm_mode_failed = 0;
  }
  // Index 0 has a latency of 0 and so skips the call. The HID row is named as well because it may
  // still read 0 before bta_dm_pm_ssr has filled it.
  if (p_bta_dm_ssr_spec[ssr_index].max_lat || ssr_index == BTA_DM_PM_HID_SSR_ROW)
    bta_dm_pm_ssr(peer_addr);
  bta_dm_pm_set_mode(peer_addr, 0, BTA_DM_PM_NEW_REQ);
}

/* The mode a link took, or failed to take: a mark of the link, one code per status. */
void bta_dm_pm_btm_cback(BD_ADDR bd_addr, UINT8 status, UINT16 value, UINT8 hci_status) {
  tBTA_DM_PM_BTM_STATUS msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_DM_PM_BTM_STATUS_EVT;
  msg.status = status;
  msg.value = value;
  msg.hci_status = hci_status;
  bdcpy(msg.bd_addr, bd_addr);
  // The prefix 0x0100 keeps these codes apart from the timer codes, which start at 0x0200: both
  // low parts are single bytes, so the two ranges can't overlap.
  bta_dm_link_post(&msg.hdr, sizeof(msg), (UINT16)(0x0100 | status), BTU_PEND_MARK);
}

// Finds the slot by the address of the expired timer, frees it and posts an event instead of
// changing the mode here. An address that matches no slot of an entry in use has no effect.
void bta_dm_pm_timer_cback(void *p_tle) {
  APPL_TRACE_WARNING("dm_pm_timer expires");
  for (int i = 0; i < BTA_DM_NUM_PEER_DEVICE; i++)
    APPL_TRACE_WARNING("dm_pm_timer[%d] in use? %d", i, bta_dm_cb.pm_timer[i].in_use);
  for (int i = 0; i < BTA_DM_NUM_PEER_DEVICE; i++) {
    tBTA_PM_TIMER *p_timer = &bta_dm_cb.pm_timer[i];
    if (!p_timer->in_use)
      continue;
    if (p_timer->active == 0) {
      p_timer->in_use = FALSE;
      continue;
    }
    for (int j = 0; j < BTA_DM_PM_MODE_TIMER_MAX; j++) {
      if (&p_timer->timer[j] != p_tle)
        continue;
      p_timer->active--;
      p_timer->srvc_id[j] = BTA_DM_PM_SRVC_NONE;
      APPL_TRACE_WARNING("dm_pm_timer expires %d ,timer_idx = %d", i, j);
      if (p_timer->active == 0)
        p_timer->in_use = FALSE;
      /* A mark of the link, in order with its reports. */
      tBTA_DM_PM_TIMER msg;
      memset(&msg, 0, sizeof(msg));
      msg.hdr.event = BTA_DM_PM_TIMER_EVT;
      bdcpy(msg.bd_addr, p_timer->peer_bdaddr);
      // The stored action travels with the event, to be compared with a fresh choice when the
      // event is handled.
      msg.pm_request = p_timer->pm_action[j];
      bta_dm_link_post(&msg.hdr, sizeof(msg), (UINT16)(0x0200 | msg.pm_request), BTU_PEND_MARK);
      APPL_TRACE_WARNING("dm_pm_timer expires out");
      return;
    }
  }
}

// Services may have reported again between expiry and this event, so the mode is worked out anew
// and the expired action serves only as an upper limit.
void bta_dm_pm_timer(tBTA_DM_MSG *p_data) {
  APPL_TRACE_WARNING("proc dm_pm_timer expires");
  bta_dm_pm_set_mode(p_data->pm_timer.bd_addr, p_data->pm_timer.pm_request, BTA_DM_PM_EXECUTE);
}

// Skips released entries, because they may still carry the address of their last peer.
static tBTA_PM_TIMER *bta_dm_pm_find_timer(BD_ADDR bd_addr) {
  for (int i = 0; i < BTA_DM_NUM_PEER_DEVICE; i++) {
    if (bta_dm_cb.pm_timer[i].in_use && bdcmp(bta_dm_cb.pm_timer[i].peer_bdaddr, bd_addr) == 0)
      return &bta_dm_cb.pm_timer[i];
  }
  return NULL;
}

/* A low-power attempt failed: remember it so that the next choice skips that mode, and drop
 * the pending timer of the given index. */
static void bta_dm_pm_attempt_failed(tBTA_DM_PEER_DEVICE *p_dev, BD_ADDR bd_addr, UINT8 idx,
                                     UINT8 action) {
  p_dev->info &=
      ~(BTA_DM_DI_SET_SNIFF | BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF | BTA_DM_DI_TBFC_SUSPEND);
  UINT8 attempted =
      p_dev->pm_mode_attempted & (BTA_DM_PM_SUSPEND | BTA_DM_PM_PARK | BTA_DM_PM_SNIFF);
  // Without a recorded attempt there is no mode to avoid, so the choice is not repeated.
  if (attempted == 0)
    return;
  // Failures add up: once sniff and park have both failed, both are skipped until a service
  // reports again.
  p_dev->pm_mode_failed |= attempted;
  tBTA_PM_TIMER *p_timer = bta_dm_pm_find_timer(bd_addr);
  if (p_timer && idx < BTA_DM_PM_MODE_TIMER_MAX) {
    bta_sys_stop_timer(&p_timer->timer[idx]);
    if (p_timer->srvc_id[idx] != BTA_DM_PM_SRVC_NONE) {
      p_timer->srvc_id[idx] = BTA_DM_PM_SRVC_NONE;
      p_timer->pm_action[idx] = action;
      if (p_timer->active > 0)
        p_timer->active--;
      if (p_timer->active == 0)
        p_timer->in_use = FALSE;
    }
  }
  // A restart weighs all services of the peer, not only those with a fresh report, now without the
  // failed mode.
  bta_dm_pm_set_mode(bd_addr, 0, BTA_DM_PM_RESTART);
}

// The names have to stay in the numerical order of the status codes, as the code is the index; a
// larger value gets the fallback text.
static const char *bta_dm_pm_status_name(UINT8 status) {
  static const char *const names[] = {
      "BTM_PM_STS_ACTIVE", "BTM_PM_STS_HOLD",    "BTM_PM_STS_SNIFF", "BTM_PM_STS_PARK",
      "BTM_PM_STS_SSR",    "BTM_PM_STS_PENDING", "BTM_PM_STS_ERROR", "BTM_PM_STS_SUSPENDED"};
  return status <= BTM_PM_STS_SUSPENDED ? names[status] : "unknown PM status code";
}

// Handles a mode report of the stack after it has been queued. The peer may have left the list by
// then, in which case the report is dropped.
void bta_dm_pm_btm_status(tBTA_DM_MSG *p_data) {
  tBTA_DM_PM_BTM_STATUS *p = &p_data->pm_status;
  APPL_TRACE_DEBUG("bta_dm_pm_btm_status:%s(%d)", bta_dm_pm_status_name(p->status), p->status);
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(p->bd_addr);
  if (p_dev == NULL)
    return;
  switch (p->status) {
    case BTM_PM_STS_ACTIVE:
      if (p->hci_status == 0) {
        // The link comes back from hold or park while subrating was in use, so the subrating
        // parameters are chosen and sent again.
        if (p_dev->prev_low)
          bta_dm_pm_ssr(p->bd_addr);
        p_dev->prev_low = 0;
        tBTA_PM_TIMER *p_timer = bta_dm_pm_find_timer(p->bd_addr);
        if (p_timer) {
          for (int j = 0; j < BTA_DM_PM_MODE_TIMER_MAX; j++) {
            APPL_TRACE_WARNING("stop dm_pm_timer by BD address timer_index: [%d][%d]",
                               (int)(p_timer - bta_dm_cb.pm_timer), j);
            bta_sys_stop_timer(&p_timer->timer[j]);
          }
          p_timer->in_use = FALSE;
        }
        // The services may be idle although the link became active, so the choice is made again
        // and can lead back to low power after its delay.
        bta_dm_pm_set_mode(p->bd_addr, 0, BTA_DM_PM_RESTART);
      } else {
        UINT8 attempted = p_dev->pm_mode_attempted;
        UINT8 idx = (attempted & BTA_DM_PM_SUSPEND)
                        ? BTA_DM_PM_SUSPEND_TIMER_IDX
                        : ((attempted & BTA_DM_PM_PARK) ? BTA_DM_PM_PARK_TIMER_IDX
                                                        : BTA_DM_PM_SNIFF_TIMER_IDX);
        bta_dm_pm_attempt_failed(p_dev, p->bd_addr, idx, attempted);
      }
      break;
    case BTM_PM_STS_HOLD:
    case BTM_PM_STS_PARK:
      // Remembered only for links that use subrating, as its one use is to trigger the new
      // parameters on the return to active.
      if (p_dev->info & BTA_DM_DI_USE_SSR)
        p_dev->prev_low = p->status;
      break;
    case BTM_PM_STS_SNIFF:
      if (p->hci_status == 0) {
        // A pending request from this side makes it INT_SNIFF; without one, the sniff mode counts
        // as accepted, ACP_SNIFF. The old flags are cleared, so one of the two remains.
        UINT8 bit = (p_dev->info & BTA_DM_DI_SET_SNIFF) ? BTA_DM_DI_INT_SNIFF : BTA_DM_DI_ACP_SNIFF;
        p_dev->info = (UINT8)((p_dev->info &
                               ~(BTA_DM_DI_SET_SNIFF | BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF)) |
                              bit);
      } else {
        bta_dm_pm_attempt_failed(p_dev, p->bd_addr, BTA_DM_PM_SUSPEND_TIMER_IDX, BTA_DM_PM_SUSPEND);
      }
      break;
    case BTM_PM_STS_SSR:
      // This flag decides whether an opening service sends subrating parameters and whether a link
      // already in sniff gets another sniff request.
      if (p->value)
        p_dev->info |= BTA_DM_DI_USE_SSR;
      else
        p_dev->info &= ~BTA_DM_DI_USE_SSR;
      break;
    case BTM_PM_STS_ERROR:
      // Drops the pending marks only; the mode is not recorded as failed and no new choice is
      // made.
      p_dev->info &= ~(BTA_DM_DI_SET_SNIFF | BTA_DM_DI_TBFC_SUSPEND);
      break;
    case BTM_PM_STS_SUSPENDED:
      p_dev->info &= ~BTA_DM_DI_TBFC_SUSPEND;
      break;
    default:
      break;
  }
}
