/* Server FM module (module 30): one client at a time holds the FM receiver. Requests
 * 2150-2171 are answered at once; the FM module's events go to the holder as 2172-2193 and the
 * RDS decoder's items as 2194-2214. */
#ifndef ZIVO_SV_FM_H
#define ZIVO_SV_FM_H

#include <stddef.h>

#include <atomic>

#include "bta/fm/bta_fm_api.h"
#include "bta/fm/bta_rds_api.h"
#include "server/sys/zivo_status.h"
#include "server/sys/zivo_sv_owner.h"

#define ZIVO_FM_MSGID_ENABLE_CMD 2150
#define ZIVO_FM_MSGID_CONFIG_AUDIO_PATH_CMD 2151
#define ZIVO_FM_MSGID_SET_AUDIO_MODE_CMD 2152
#define ZIVO_FM_MSGID_SET_MUTE_CMD 2153
#define ZIVO_FM_MSGID_TUNE_CMD 2154
#define ZIVO_FM_MSGID_SRCH_CMD 2155
#define ZIVO_FM_MSGID_SET_RDS_CMD 2156
#define ZIVO_FM_MSGID_READ_RDS_CMD 2157
#define ZIVO_FM_MSGID_VOLUME_CMD 2158
#define ZIVO_FM_MSGID_CONF_BLEND_CMD 2159
#define ZIVO_FM_MSGID_SET_SIG_CMD 2160
#define ZIVO_FM_MSGID_SET_RDS_RDBS_CMD 2161
#define ZIVO_FM_MSGID_COMBO_SRCH_CMD 2162
#define ZIVO_FM_MSGID_NOISE_FLR_CMD 2163
#define ZIVO_FM_MSGID_SET_REGION_CMD 2164
#define ZIVO_FM_MSGID_SCAN_STEP_CMD 2165
#define ZIVO_FM_MSGID_CONF_DEEMP_CMD 2166
#define ZIVO_FM_MSGID_READ_QUAL_CMD 2167
#define ZIVO_FM_MSGID_SET_SRCH_CRITERIA_CMD 2168
#define ZIVO_FM_MSGID_ABORT_SRCH_CMD 2169
#define ZIVO_FM_MSGID_RDS_RESET_CMD 2170
#define ZIVO_FM_MSGID_DISABLE_CMD 2171

#define ZIVO_FM_MSGID_ENABLE_EVT 2172
#define ZIVO_FM_MSGID_CONFIG_AUDIO_PATH_EVT 2173
#define ZIVO_FM_MSGID_SET_AUDIO_MODE_EVT 2174
#define ZIVO_FM_MSGID_SET_MUTE_EVT 2175
#define ZIVO_FM_MSGID_TUNE_EVT 2176
#define ZIVO_FM_MSGID_SRCH_EVT 2177
#define ZIVO_FM_MSGID_SET_RDS_EVT 2178
#define ZIVO_FM_MSGID_READ_RDS_EVT 2179
#define ZIVO_FM_MSGID_VOLUME_EVT 2180
#define ZIVO_FM_MSGID_CONF_BLEND_EVT 2181
#define ZIVO_FM_MSGID_SET_SIG_EVT 2182
#define ZIVO_FM_MSGID_SET_RDS_RDBS_EVT 2183
#define ZIVO_FM_MSGID_COMBO_SRCH_EVT 2184
#define ZIVO_FM_MSGID_NOISE_FLR_EVT 2185
#define ZIVO_FM_MSGID_SET_REGION_EVT 2186
#define ZIVO_FM_MSGID_SCAN_STEP_EVT 2187
#define ZIVO_FM_MSGID_CONF_DEEMP_EVT 2188
#define ZIVO_FM_MSGID_READ_QUAL_EVT 2189
#define ZIVO_FM_MSGID_SET_SRCH_CRITERIA_EVT 2190
#define ZIVO_FM_MSGID_ABORT_SRCH_EVT 2191
#define ZIVO_FM_MSGID_AF_JMP_EVT 2192
#define ZIVO_FM_MSGID_DISABLE_EVT 2193

#define ZIVO_FM_RDS_MSGID_REG_EVT 2194
#define ZIVO_FM_RDS_MSGID_PI_EVT 2195
#define ZIVO_FM_RDS_MSGID_PTY_EVT 2196
#define ZIVO_FM_RDS_MSGID_TP_EVT 2197
#define ZIVO_FM_RDS_MSGID_DI_EVT 2198
#define ZIVO_FM_RDS_MSGID_MS_EVT 2199
#define ZIVO_FM_RDS_MSGID_AF_EVT 2200
#define ZIVO_FM_RDS_MSGID_PS_EVT 2201
#define ZIVO_FM_RDS_MSGID_PTYN_EVT 2202
#define ZIVO_FM_RDS_MSGID_RT_EVT 2203
#define ZIVO_FM_RDS_MSGID_PIN_EVT 2204
#define ZIVO_FM_RDS_MSGID_CT_EVT 2205
#define ZIVO_FM_RDS_MSGID_ODA_EVT 2206
#define ZIVO_FM_RDS_MSGID_TDC_EVT 2207
#define ZIVO_FM_RDS_MSGID_EWS_EVT 2208
#define ZIVO_FM_RDS_MSGID_SLC_EVT 2209
#define ZIVO_FM_RDS_MSGID_RPTOR_EVT 2210
#define ZIVO_FM_RDS_MSGID_EON_EVT 2211
#define ZIVO_FM_RDS_MSGID_TMC_EVT 2212
#define ZIVO_FM_RDS_MSGID_RTP_EVT 2213
#define ZIVO_FM_RDS_MSGID_STATS_EVT 2214

/* Request records, little-endian, as the client lays them out. */
typedef struct {
  UINT8 p_cback[8]; /* the client's own callback slots: not used */
  UINT8 p_rds_cback[8];
  UINT8 func_mask;
  UINT8 app_id;
  UINT8 reserved[6];
} PACKED tZIVO_FM_ENABLE;
static_assert(sizeof(tZIVO_FM_ENABLE) == 24);

typedef struct {
  UINT8 cond_type;
  UINT8 cond_val;
} PACKED tZIVO_FM_SCH_RDS_COND;

typedef struct {
  UINT8 scn_mode;
  UINT8 rssi_thresh;
  UINT8 reserved[6];
  tZIVO_FM_SCH_RDS_COND rds_cond;
  UINT8 reserved2[6];
} PACKED tZIVO_FM_MSGID_SRCH_CMD_REQ;
static_assert(sizeof(tZIVO_FM_MSGID_SRCH_CMD_REQ) == 16);

typedef struct {
  UINT8 rds_on;
  UINT8 af_on;
  tBTA_FM_AF_PARAM af_struct; /* the FM module's layout, its last byte reserved */
} tZIVO_FM_MSGID_SET_RDS_CMD_REQ;
static_assert(sizeof(tZIVO_FM_MSGID_SET_RDS_CMD_REQ) == 84 &&
              offsetof(tZIVO_FM_MSGID_SET_RDS_CMD_REQ, af_struct) == 2);

typedef struct {
  UINT16 start_freq;
  UINT16 end_freq;
  UINT8 rssi;
  UINT8 direction;
  UINT8 scn_method;
  UINT8 multi_chnl;
  tZIVO_FM_SCH_RDS_COND rds_cond;
  UINT8 reserved[6];
} PACKED tZIVO_COMBO_SRCH_REQ;
static_assert(sizeof(tZIVO_COMBO_SRCH_REQ) == 16);

/* Call-out event 0: RDS switched on. */
#define ZIVO_SV_FM_CO_INIT 0

/* The answer to an enable while a departed holder's switch-off runs, and to the holder's own
 * enable while its session runs (another client's enable while one holds the receiver gets
 * ZIVO_NO_CLIENT). */
#define ZIVO_FM_ALREADY_OWNED 203
/* A request no buffer could carry to the FM module: nothing was started, and no event answers
 * it. */
#define ZIVO_FM_NO_RESOURCES ZIVO_SEND_FAIL
typedef struct {
  tBTA_FM_RDS_B rds_mode;
  UINT8 reserved;
  UINT16 app_id;
} tZIVO_SV_FM_CO_INIT_MSG;
static_assert(sizeof(tZIVO_SV_FM_CO_INIT_MSG) == 4);
typedef union {
  tZIVO_SV_FM_CO_INIT_MSG init;
} tZIVO_SV_FM_CO_MSG;

typedef struct {
  BOOLEAN enable; /* the holder's receiver is on */
  /* Who holds the receiver and which of the FM module's late answers are the holder's. A
   * session ends with the FM module's report that the receiver is off: a departed holder's
   * enable and the switch-off made for it reach nobody, and no other client takes the receiver
   * until that report. */
  tZIVO_SV_OWNER owner;
  /* The holder's connection: read by the RDS callback in the stack task, so that RDS items
   * never reach a client that took the slot later. */
  std::atomic<tZIVO_CONN_ID> conn_id;
} tZIVO_SV_FM_CB;

extern tZIVO_SV_FM_CB zivo_sv_fm_cb;

void zivo_sv_fm_client_disconnected(tZIVO_CLIENT_NB client_num);
/* The client event id of an FM module event; 0xFFFF for none. */
UINT16 zivo_sv_evt_code(tBTA_FM_EVT event);
void zivo_sv_fm_cback(tBTA_FM_EVT event, tBTA_FM *p_data);
void zivo_sv_fm_rdsp_cback(tBTA_RDS_EVT event, tBTA_FM_RDS *p_data, UINT8 app_id);

/* The posts the module may keep (zivo_sv_post_or_keep) at once: the RDS decoder's set-up. */
#define ZIVO_SV_FM_KEPT_POSTS 1

#endif /* ZIVO_SV_FM_H */
