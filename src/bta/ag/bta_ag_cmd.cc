/* Audio gateway AT dialogue: the command tables, the handling of each hands-free and headset
 * command, error answers, result codes, call indicators, RING with caller identification and
 * the codec and hands-free indicator commands. */
#include <stdio.h>
#include <string.h>

#include "bta/ag/bta_ag_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/rfcomm/port_api.h"

/* ---- tables ---- */
enum {
  // The parser reports a command as its position in the table, so these values, the rows of
  // bta_ag_hfp_cmd and the entries of bta_ag_hfp_cb_evt must keep one order. A command added or
  // moved in one has to be added or moved in all three.
  BTA_AG_HF_CMD_A,
  BTA_AG_HF_CMD_D,
  BTA_AG_HF_CMD_VGS,
  BTA_AG_HF_CMD_VGM,
  BTA_AG_HF_CMD_CCWA,
  BTA_AG_HF_CMD_CHLD,
  BTA_AG_HF_CMD_CHUP,
  BTA_AG_HF_CMD_CIND,
  BTA_AG_HF_CMD_CLIP,
  BTA_AG_HF_CMD_CMER,
  BTA_AG_HF_CMD_VTS,
  BTA_AG_HF_CMD_BINP,
  BTA_AG_HF_CMD_BLDN,
  BTA_AG_HF_CMD_BVRA,
  BTA_AG_HF_CMD_BRSF,
  BTA_AG_HF_CMD_NREC,
  BTA_AG_HF_CMD_CNUM,
  BTA_AG_HF_CMD_BTRH,
  BTA_AG_HF_CMD_CLCC,
  BTA_AG_HF_CMD_COPS,
  BTA_AG_HF_CMD_CMEE,
  BTA_AG_HF_CMD_BIA,
  BTA_AG_HF_CMD_CBC,
  BTA_AG_HF_CMD_BCC,
  BTA_AG_HF_CMD_BCS,
  BTA_AG_HF_CMD_BIND,
  BTA_AG_HF_CMD_BIEV,
  BTA_AG_HF_CMD_BAC
};

// Short names for the argument forms, to keep the table rows readable; they are undefined again
// after the tables so that single letters do not stay macros for the rest of the code.
#define N BTA_AG_AT_NONE
#define S BTA_AG_AT_SET
#define R BTA_AG_AT_READ
#define T BTA_AG_AT_TEST
#define F BTA_AG_AT_FREE
// A row holds the name, the argument forms allowed, the value format and the inclusive range of an
// integer. The parser checks form and range before the callback runs, so +VGS arrives with int_arg
// 0 to 15 and +NREC with 0 alone. String rows arrive with int_arg 0 and their text unchecked. "D"
// allows the free form because the number follows the letter directly.
static const tBTA_AG_AT_CMD bta_ag_hfp_cmd[] = {
    {"A", N, BTA_AG_AT_STR, 0, 0},          {"D", N | F, BTA_AG_AT_STR, 0, 0},
    {"+VGS", S, BTA_AG_AT_INT, 0, 15},      {"+VGM", S, BTA_AG_AT_INT, 0, 15},
    {"+CCWA", S, BTA_AG_AT_INT, 0, 1},      {"+CHLD", S | T, BTA_AG_AT_STR, 0, 0},
    {"+CHUP", N, BTA_AG_AT_STR, 0, 0},      {"+CIND", R | T, BTA_AG_AT_STR, 0, 0},
    {"+CLIP", S, BTA_AG_AT_INT, 0, 1},      {"+CMER", S, BTA_AG_AT_STR, 0, 0},
    {"+VTS", S, BTA_AG_AT_STR, 0, 0},       {"+BINP", S, BTA_AG_AT_INT, 1, 1},
    {"+BLDN", N, BTA_AG_AT_STR, 0, 0},      {"+BVRA", S, BTA_AG_AT_INT, 0, 1},
    {"+BRSF", S, BTA_AG_AT_INT, 0, 32767},  {"+NREC", S, BTA_AG_AT_INT, 0, 0},
    {"+CNUM", N, BTA_AG_AT_STR, 0, 0},      {"+BTRH", R | S, BTA_AG_AT_INT, 0, 2},
    {"+CLCC", N, BTA_AG_AT_STR, 0, 0},      {"+COPS", R | S, BTA_AG_AT_STR, 0, 0},
    {"+CMEE", S, BTA_AG_AT_INT, 0, 1},      {"+BIA", S, BTA_AG_AT_STR, 0, 0},
    {"+CBC", S, BTA_AG_AT_INT, 0, 100},     {"+BCC", N, BTA_AG_AT_STR, 0, 0},
    {"+BCS", S, BTA_AG_AT_INT, 0, 32767},   {"+BIND", S | R | T, BTA_AG_AT_STR, 0, 0},
    {"+BIEV", S, BTA_AG_AT_STR, 0, 0},      {"+BAC", S, BTA_AG_AT_STR, 0, 0},
    {"", N, BTA_AG_AT_STR, 0, 0}};

// The order must match bta_ag_hsp_cb_evt, which is indexed by the same position. +CKPD takes the
// value 200 and no other.
static const tBTA_AG_AT_CMD bta_ag_hsp_cmd[] = {{"+CKPD", S, BTA_AG_AT_INT, 200, 200},
                                                {"+VGS", S, BTA_AG_AT_INT, 0, 15},
                                                {"+VGM", S, BTA_AG_AT_INT, 0, 15},
                                                {"", N, BTA_AG_AT_STR, 0, 0}};
#undef N
#undef S
#undef R
#undef T
#undef F

// Headset first, hands-free second, here and in the callback table below. One index has to pick
// from both, because a callback reads cmd as a position in its own command table.
const tBTA_AG_AT_CMD *const bta_ag_at_tbl[BTA_AG_NUM_IDX] = {bta_ag_hsp_cmd, bta_ag_hfp_cmd};
tBTA_AG_AT_CMD_CBACK *const bta_ag_at_cback_tbl[BTA_AG_NUM_IDX] = {bta_ag_at_hsp_cback,
                                                                   bta_ag_at_hfp_cback};

/* The event reported for each command; 0 none. */
static const tBTA_AG_EVT bta_ag_hfp_cb_evt[] = {
    BTA_AG_AT_A_EVT,    BTA_AG_AT_D_EVT,    BTA_AG_SPK_EVT,     BTA_AG_MIC_EVT,
    0,                  BTA_AG_AT_CHLD_EVT, BTA_AG_AT_CHUP_EVT, BTA_AG_AT_CIND_EVT,
    0,                  0,                  BTA_AG_AT_VTS_EVT,  BTA_AG_AT_BINP_EVT,
    BTA_AG_AT_BLDN_EVT, BTA_AG_AT_BVRA_EVT, 0,                  BTA_AG_AT_NREC_EVT,
    BTA_AG_AT_CNUM_EVT, BTA_AG_AT_BTRH_EVT, BTA_AG_AT_CLCC_EVT, BTA_AG_AT_COPS_EVT,
    0,                  0,                  BTA_AG_AT_CBC_EVT,  0,
    BTA_AG_AT_BCS_EVT,  BTA_AG_AT_BIND_EVT, BTA_AG_AT_BIEV_EVT, BTA_AG_AT_BAC_EVT};

static const tBTA_AG_EVT bta_ag_hsp_cb_evt[] = {BTA_AG_AT_CKPD_EVT, BTA_AG_SPK_EVT,
                                                BTA_AG_MIC_EVT};

/* Result codes on the wire. */
enum {
  // Positions in bta_ag_result_tbl; both lists must keep the same order. They are not the
  // BTA_AG_..._RES numbers the client passes, which bta_ag_hfp_result and bta_ag_hsp_result
  // translate into these.
  BTA_AG_RES_OK,
  BTA_AG_RES_ERROR,
  BTA_AG_RES_RING,
  BTA_AG_RES_BUSY,
  BTA_AG_RES_VGS,
  BTA_AG_RES_VGM,
  BTA_AG_RES_CCWA,
  BTA_AG_RES_CHLD,
  BTA_AG_RES_CIND,
  BTA_AG_RES_CLIP,
  BTA_AG_RES_CIEV,
  BTA_AG_RES_BINP,
  BTA_AG_RES_BVRA,
  BTA_AG_RES_BRSF,
  BTA_AG_RES_BSIR,
  BTA_AG_RES_CNUM,
  BTA_AG_RES_BTRH,
  BTA_AG_RES_CLCC,
  BTA_AG_RES_COPS,
  BTA_AG_RES_CMEE,
  BTA_AG_RES_BCS,
  BTA_AG_RES_BIND,
  BTA_AG_RES_UNAT
};

#define BTA_AG_RES_FMT_NONE 0
#define BTA_AG_RES_FMT_INT 1
#define BTA_AG_RES_FMT_STR 2

// The fixed text of a result and which argument of bta_ag_send_result follows it: none, the
// integer or the string.
typedef struct {
  const char *p_res;
  UINT8 fmt;
} tBTA_AG_RESULT;

// The prefixes include their colon and space. The longest, "+CME ERROR: ", has 12 characters, the
// room bta_ag_send_result reserves; a longer one needs a larger buffer there.
static const tBTA_AG_RESULT bta_ag_result_tbl[] = {
    {"OK", BTA_AG_RES_FMT_NONE},       {"ERROR", BTA_AG_RES_FMT_NONE},
    {"RING", BTA_AG_RES_FMT_NONE},     {"BUSY", BTA_AG_RES_FMT_NONE},
    {"+VGS: ", BTA_AG_RES_FMT_INT},    {"+VGM: ", BTA_AG_RES_FMT_INT},
    {"+CCWA: ", BTA_AG_RES_FMT_STR},   {"+CHLD: ", BTA_AG_RES_FMT_STR},
    {"+CIND: ", BTA_AG_RES_FMT_STR},   {"+CLIP: ", BTA_AG_RES_FMT_STR},
    {"+CIEV: ", BTA_AG_RES_FMT_STR},   {"+BINP: ", BTA_AG_RES_FMT_STR},
    {"+BVRA: ", BTA_AG_RES_FMT_INT},   {"+BRSF: ", BTA_AG_RES_FMT_INT},
    {"+BSIR: ", BTA_AG_RES_FMT_INT},   {"+CNUM: ", BTA_AG_RES_FMT_STR},
    {"+BTRH: ", BTA_AG_RES_FMT_INT},   {"+CLCC: ", BTA_AG_RES_FMT_STR},
    {"+COPS: ", BTA_AG_RES_FMT_STR},   {"+CME ERROR: ", BTA_AG_RES_FMT_INT},
    {"+BCS: ", BTA_AG_RES_FMT_INT},    {"+BIND: ", BTA_AG_RES_FMT_STR},
    {"", BTA_AG_RES_FMT_STR}};

/* The call-setup value of each application result. */
static const UINT8 bta_ag_callsetup_ind_tbl[BTA_AG_NUM_RES] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0};

/* Error codes. */
#define BTA_AG_ERR_PHONE_FAILURE 0
// These numbers reach the peer after "+CME ERROR: " when it has switched extended errors on;
// otherwise bta_ag_send_error leaves them out.
#define BTA_AG_ERR_OP_NOT_SUPPORTED 4
#define BTA_AG_ERR_INV_CHAR_IN_TSTR 21
#define BTA_AG_ERR_INVALID_INDEX 25
#define BTA_AG_ERR_INV_CHAR_IN_DSTR 27

/* ---- sending ---- */
void bta_ag_send_result(tBTA_AG_SCB *p_scb, UINT8 code, const char *p_arg, UINT16 int_arg) {
  // With BTA_AG_RES_VGS and int_arg 9, a hands-free unit gets "+VGS: 9" and a headset "+VGS= 9",
  // both between CR LF pairs.
  const tBTA_AG_RESULT *p_res = &bta_ag_result_tbl[code];
  /* CR LF, the longest result text, the longest argument, CR LF and a terminator. */
  char buf[2 + 12 + BTA_AG_AT_MAX_LEN + 2 + 1];
  size_t n = 0;
  buf[n++] = '\r';
  buf[n++] = '\n';
  size_t rl = strlen(p_res->p_res);
  memcpy(buf + n, p_res->p_res, rl);
  /* A headset reads "+VGS= n": the colon becomes an equals sign. */
  if (p_scb->conn_service == BTA_AG_HSP && (code == BTA_AG_RES_VGS || code == BTA_AG_RES_VGM))
    buf[n + 4] = '=';
  n += rl;
  if (p_res->fmt == BTA_AG_RES_FMT_INT) {
    n += utl_itoa(int_arg, buf + n);
  } else if (p_res->fmt == BTA_AG_RES_FMT_STR && p_arg != NULL) {
    // Cut to the 256 characters reserved in buf, so an argument of any length leaves room for the
    // closing CR LF and the terminator.
    size_t al = strnlen(p_arg, BTA_AG_AT_MAX_LEN);
    memcpy(buf + n, p_arg, al);
    n += al;
  }
  buf[n++] = '\r';
  buf[n++] = '\n';
  buf[n] = 0;
  // Traces the prefix without its argument, which may hold a phone number.
  APPL_TRACE_DEBUG("bta_ag_send_result: %s", p_res->p_res);
  bta_sys_busy(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  UINT16 written = 0;
  PORT_WriteData(p_scb->conn_handle, buf, (UINT16)n, &written);
}

static void bta_ag_send_ok(tBTA_AG_SCB *p_scb) {
  bta_ag_send_result(p_scb, BTA_AG_RES_OK, NULL, 0);
}

// The code is sent on a hands-free connection that has enabled extended errors; in the other cases
// the peer gets a plain ERROR.
void bta_ag_send_error(tBTA_AG_SCB *p_scb, UINT16 errcode) {
  if (p_scb->conn_service == BTA_AG_HFP && p_scb->cmee_enabled)
    bta_ag_send_result(p_scb, BTA_AG_RES_CMEE, NULL, errcode);
  else
    bta_ag_send_result(p_scb, BTA_AG_RES_ERROR, NULL, 0);
}

static void bta_ag_send_ind(tBTA_AG_SCB *p_scb, UINT16 id, UINT16 value) {
  // Twelve bytes hold the longest case, "65535,65535", with its terminator.
  char str[12];
  snprintf(str, sizeof(str), "%u,%u", id, value);
  bta_ag_send_result(p_scb, BTA_AG_RES_CIEV, str, 0);
}

// Works out the call and call-setup values that follow from a result and sends those that changed,
// call first. An incoming call (call 0, setup 1) that connects sends "1,1" and then "2,0". The new
// values are stored even while the peer has indicator reports off, so a later comparison starts
// from the real state.
void bta_ag_send_call_inds(tBTA_AG_SCB *p_scb, tBTA_AG_RES result) {
  UINT8 call = p_scb->call_ind;
  if (result == BTA_AG_END_CALL_RES)
    call = 0;
  else if (result == BTA_AG_IN_CALL_CONN_RES || result == BTA_AG_OUT_CALL_CONN_RES ||
           result == BTA_AG_IN_CALL_HELD_RES)
    call = 1;
  // An incoming or waiting call gives 1, an outgoing one 2, its alerting 3; other results,
  // including numbers beyond the table, give 0.
  UINT8 callsetup = result < BTA_AG_NUM_RES ? bta_ag_callsetup_ind_tbl[result] : 0;
  if (call != p_scb->call_ind) {
    p_scb->call_ind = call;
    if (p_scb->cmer_enabled)
      bta_ag_send_ind(p_scb, BTA_AG_IND_CALL, call);
  }
  if (callsetup != p_scb->callsetup_ind) {
    p_scb->callsetup_ind = callsetup;
    if (p_scb->cmer_enabled)
      bta_ag_send_ind(p_scb, BTA_AG_IND_CALLSETUP, callsetup);
  }
}

// The client's setting alone is not enough: in-band ringing is also ruled out while another block
// is open.
BOOLEAN bta_ag_inband_enabled(tBTA_AG_SCB *p_scb) {
  return p_scb->inband_enabled && !bta_ag_other_scb_open(p_scb);
}

// Sends RING, adds the caller's number if the peer asked for it and one is stored, then starts the
// ring timer afresh so that a single timeout is pending. Results that end the ringing phase, such
// as connected, cancelled, held or ended, must stop this timer.
void bta_ag_ring(tBTA_AG_SCB *p_scb) {
  bta_ag_send_result(p_scb, BTA_AG_RES_RING, NULL, 0);
  if (p_scb->conn_service == BTA_AG_HFP && p_scb->clip_enabled && p_scb->clip[0] != 0)
    bta_ag_send_result(p_scb, BTA_AG_RES_CLIP, p_scb->clip, 0);
  bta_sys_stop_timer(&p_scb->ring_timer);
  bta_sys_start_timer(&p_scb->ring_timer, BTA_AG_RING_TOUT_EVT, BTA_AG_RING_TOUT);
}

void bta_ag_send_bcs(tBTA_AG_SCB *p_scb) {
  UINT16 codec;
  // After a fallback CVSD is offered whatever sco_codec says; AT+BCS is later checked against the
  // same two fields.
  if (p_scb->codec_fallback || p_scb->sco_codec < BTA_AG_CODEC_MSBC) {
    codec = BTA_AG_CODEC_CVSD;
  } else if (p_scb->sco_codec == BTA_AG_CODEC_MSBC) {
    codec = BTA_AG_CODEC_MSBC;
  } else {
    APPL_TRACE_ERROR("bta_ag_send_bcs: unknown codec %d, use CVSD", p_scb->sco_codec);
    codec = BTA_AG_CODEC_CVSD;
  }
  bta_ag_send_result(p_scb, BTA_AG_RES_BCS, NULL, codec);
}

/* ---- command helpers ---- */
static BOOLEAN bta_ag_is_digit(char c) {
  return c >= '0' && c <= '9';
}

/* Up to `max` comma-separated integers of p; -1 for a missing or malformed one. */
static int bta_ag_parse_ints(const char *p, INT16 *vals, int max) {
  int n = 0;
  for (int i = 0; i < max; i++)
    vals[i] = -1;
  while (n < max) {
    char tmp[8];
    size_t k = 0;
    while (*p != 0 && *p != ',') {
      if (k < sizeof(tmp) - 1)
        tmp[k] = *p;
      // k counts past the buffer on purpose: a piece of eight or more characters is then seen as
      // too long and stays -1 instead of being read from its first seven. For "3,,0,1" the values
      // are 3, -1, 0 and 1.
      k++;
      p++;
    }
    if (k > 0 && k < sizeof(tmp)) {
      tmp[k] = 0;
      vals[n] = utl_str2int(tmp);
    }
    n++;
    if (*p != ',')
      break;
    p++;
  }
  return n;
}

/* AT+BIA: the n-th position switches indicator n off ('0') or on ('1'). */
static BOOLEAN bta_ag_parse_bia(tBTA_AG_SCB *p_scb, const char *p) {
  // Works on a copy that is stored after the whole list has parsed, so a malformed list changes
  // nothing. An empty position keeps its state: "1,0,,1" clears bits 1 and 4, sets bit 2 and
  // leaves bit 3, where a set bit means switched off.
  UINT32 mask = p_scb->bia_masked_out;
  int pos = 1;
  while (*p != 0) {
    // This limit also bounds the shifts below; it must stay under 32, the width of the mask.
    if (pos > BTA_AG_MAX_BIA_POSITIONS)
      return FALSE;
    if (*p == ',') {
      pos++;
      p++;
      continue;
    }
    // One digit per position, followed by a comma or the end: "10" is refused.
    if ((*p != '0' && *p != '1') || (p[1] != ',' && p[1] != 0))
      return FALSE;
    if (*p == '0')
      mask |= (UINT32)1 << pos;
    else
      mask &= ~((UINT32)1 << pos);
    p++;
    if (*p == ',') {
      pos++;
      p++;
    }
  }
  p_scb->bia_masked_out = mask;
  return TRUE;
}

// Turns the list of codec numbers into a bit mask: "1,2" gives CVSD and MSBC together. Unknown
// numbers are traced and skipped, so a list with nothing known, or an empty one, gives
// BTA_AG_CODEC_NONE.
static tBTA_AG_PEER_CODEC bta_ag_parse_bac(tBTA_AG_SCB *p_scb, const char *p) {
  tBTA_AG_PEER_CODEC codecs = BTA_AG_CODEC_NONE;
  while (*p != 0) {
    char tmp[8];
    size_t k = 0;
    while (*p != 0 && *p != ',') {
      if (k < sizeof(tmp) - 1)
        tmp[k++] = *p;
      p++;
    }
    tmp[k] = 0;
    INT16 uuid = utl_str2int(tmp);
    if (uuid == BTA_AG_CODEC_CVSD)
      codecs |= BTA_AG_CODEC_CVSD;
    else if (uuid == BTA_AG_CODEC_MSBC)
      codecs |= BTA_AG_CODEC_MSBC;
    else
      APPL_TRACE_ERROR("Unknown Codec UUID(%d) received", uuid);
    if (*p == ',')
      p++;
  }
  return codecs;
}

// Gives the slot of an indicator in the block's own list, or -1. An id of 0 marks a free slot, so
// a search for 0 finds nothing. The list is filled from the configuration when the peer sends
// AT+BIND?.
static int bta_ag_local_hf_ind_idx(tBTA_AG_SCB *p_scb, UINT16 id) {
  for (int i = 0; i < BTA_AG_MAX_NUM_LOCAL_HF_IND; i++)
    if (p_scb->local_hf_ind[i].ind_id != 0 && p_scb->local_hf_ind[i].ind_id == id)
      return i;
  return -1;
}

// Looks in the list the peer announced with AT+BIND=; as above, 0 marks a free slot and never
// matches.
static BOOLEAN bta_ag_peer_hf_ind(tBTA_AG_SCB *p_scb, UINT16 id) {
  for (int i = 0; i < BTA_AG_MAX_NUM_PEER_HF_IND; i++)
    if (p_scb->peer_hf_ind[i].ind_id != 0 && p_scb->peer_hf_ind[i].ind_id == id)
      return TRUE;
  return FALSE;
}

/* AT+BIEV=id,value: TRUE when the report is valid; the value in *p_val. */
static BOOLEAN bta_ag_parse_biev(tBTA_AG_SCB *p_scb, const char *p, UINT16 *p_id, UINT32 *p_val) {
  while (*p == ',' || *p == ' ')
    p++;
  if (*p == 0)
    return FALSE;
  // The id is a single character, '2' giving 2. A character that is no digit gives some other
  // number, which still has to pass the lookups in both lists below.
  UINT16 id = (UINT16)(*p - '0');
  p++;
  while (*p == ',' || *p == ' ')
    p++;
  UINT32 val = 0;
  // The bound is tested before each multiplication, so the largest result is 268435455 * 10 + 9,
  // which fits 32 bits. Ten nines stop at 999999999, a value the range check below refuses.
  for (; bta_ag_is_digit(*p) && val <= 0xFFFFFFF; p++)
    val = val * 10 + (UINT32)(*p - '0');
  *p_id = id;
  *p_val = val;
  // A report counts when the peer announced the indicator, the block knows it, it is enabled and
  // its value is in range. With the configured maximum of 100 for indicator 2, "2,100" passes and
  // "2,101" does not.
  if (!bta_ag_peer_hf_ind(p_scb, id)) {
    APPL_TRACE_WARNING("Invalid HF Indicator ID %d, peer does not support", id);
    return FALSE;
  }
  int i = bta_ag_local_hf_ind_idx(p_scb, id);
  if (i < 0) {
    APPL_TRACE_WARNING("Invalid HF Indicator ID %d, local does not support", id);
    return FALSE;
  }
  if (!p_scb->local_hf_ind[i].is_enable) {
    APPL_TRACE_WARNING("HF Indicator ID %d is disabled", id);
    return FALSE;
  }
  if (val > p_scb->local_hf_ind[i].max_ind_val) {
    APPL_TRACE_WARNING("Indicator value %d is out of bound", (int)val);
    return FALSE;
  }
  return TRUE;
}

// TRUE when the gateway has the local feature and the peer announced its counterpart. The peer's
// half comes from AT+BRSF, so the answer means little before that command.
static BOOLEAN bta_ag_both_feat(tBTA_AG_SCB *p_scb, tBTA_AG_FEAT local, tBTA_AG_PEER_FEAT peer) {
  return (p_scb->features & local) && (p_scb->peer_features & peer);
}

static BOOLEAN bta_ag_ecc_both(tBTA_AG_SCB *p_scb) {
  return bta_ag_both_feat(p_scb, BTA_AG_FEAT_ECC, BTA_AG_PEER_FEAT_ECC);
}

/* ---- commands ---- */
void bta_ag_at_hsp_cback(void *p_user, UINT16 cmd, UINT8 arg_type, char *p_arg, INT16 int_arg) {
  tBTA_AG_SCB *p_scb = (tBTA_AG_SCB *)p_user;
  APPL_TRACE_DEBUG("AT cmd:%d arg_type:%d arg:%d arg:%s", cmd, arg_type, int_arg, p_arg);
  bta_ag_send_ok(p_scb);
  tBTA_AG evt;
  memset(&evt, 0, sizeof(evt));
  evt.val.hdr.handle = bta_ag_scb_to_idx(p_scb);
  evt.val.hdr.link = p_scb->link;
  evt.val.hdr.app_id = p_scb->app_id;
  evt.val.num = (UINT16)int_arg;
  // At most 256 characters go into a zeroed field of 257, so the text stays terminated.
  strncpy(evt.val.str, p_arg, BTA_AG_AT_MAX_LEN);
  bta_ag_report(bta_ag_hsp_cb_evt[cmd], &evt);
}

// Prepares one event, lets the switch answer the peer and reports the event at the end unless a
// case has set it to 0. Some commands are answered OK here and also reported; some are settled
// here, with no report; others, such as AT+CNUM, are reported without an answer, which the client
// gives through BTA_AgResult. A new case must pick one of these, or the peer gets two final
// answers or none.
void bta_ag_at_hfp_cback(void *p_user, UINT16 cmd, UINT8 arg_type, char *p_arg, INT16 int_arg) {
  tBTA_AG_SCB *p_scb = (tBTA_AG_SCB *)p_user;
  APPL_TRACE_DEBUG("bta_ag_at_hfp_cback: AT command %d, arg_type %d, int_arg %d, arg %s", cmd,
                   arg_type, int_arg, p_arg);
  tBTA_AG evt;
  memset(&evt, 0, sizeof(evt));
  evt.val.hdr.handle = bta_ag_scb_to_idx(p_scb);
  evt.val.hdr.link = p_scb->link;
  evt.val.hdr.app_id = p_scb->app_id;
  evt.val.hdr.status = BTA_AG_SUCCESS;
  evt.val.num = (UINT16)int_arg;
  strncpy(evt.val.str, p_arg, BTA_AG_AT_MAX_LEN);
  tBTA_AG_EVT event = bta_ag_hfp_cb_evt[cmd];

  switch (cmd) {
    case BTA_AG_HF_CMD_A:
    case BTA_AG_HF_CMD_VGS:
    case BTA_AG_HF_CMD_VGM:
    case BTA_AG_HF_CMD_CHUP:
    case BTA_AG_HF_CMD_CBC:
      bta_ag_send_ok(p_scb);
      break;

    case BTA_AG_HF_CMD_D:
      // A '>' dials a memory entry and takes digits alone; 'V' needs the VoIP feature on both
      // sides; anything else must be a dial string. A valid command is reported with no answer
      // sent here.
      if (p_arg[0] == '>') {
        if (!utl_isintstr(p_arg + 1)) {
          bta_ag_send_error(p_scb, BTA_AG_ERR_INV_CHAR_IN_DSTR);
          event = 0;
        }
      } else if (p_arg[0] == 'V') {
        if (!(p_scb->peer_features & BTA_AG_PEER_FEAT_VOIP) ||
            !(p_scb->features & BTA_AG_FEAT_VOIP)) {
          bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
          event = 0;
        }
      } else if (!utl_isdialstr(p_arg)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_INV_CHAR_IN_DSTR);
        event = 0;
      }
      break;

    case BTA_AG_HF_CMD_CCWA:
      // Decides whether a later BTA_AG_CALL_WAIT_RES sends +CCWA to this peer.
      p_scb->ccwa_enabled = (BOOLEAN)int_arg;
      bta_ag_send_ok(p_scb);
      break;

    case BTA_AG_HF_CMD_CHLD:
      if (arg_type == BTA_AG_AT_TEST) {
        // The longer list, with "1x" and "2x", goes to a peer of version above 0x0104 when both
        // sides support enhanced call control.
        const char *vals = (p_scb->peer_version > 0x0104 && bta_ag_ecc_both(p_scb))
                               ? p_bta_ag_cfg->chld_val_ecc
                               : p_bta_ag_cfg->chld_val;
        bta_ag_send_result(p_scb, BTA_AG_RES_CHLD, vals, 0);
        bta_ag_send_ok(p_scb);
        // This is the last step of setting up the service-level connection unless both sides have
        // hands-free indicators; then the connection waits for AT+BIND?.
        if (!p_scb->svc_conn &&
            !bta_ag_both_feat(p_scb, BTA_AG_FEAT_HF_IND, BTA_AG_PEER_FEAT_HF_IND))
          bta_ag_svc_conn_open(p_scb, NULL);
        event = 0;
      } else {
        // The digits after the action name a call: "21" gives 1, while "2" alone gives 0, meaning
        // no particular call.
        INT16 idx = p_arg[0] != 0 && p_arg[1] != 0 ? utl_str2int(p_arg + 1) : 0;
        // Unusable numbers become 0, which also keeps the value within the UINT8 it is stored in
        // below.
        if (idx < 0 || idx > 254)
          idx = 0;
        if (idx != 0 && !bta_ag_ecc_both(p_scb)) {
          bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
          event = 0;
          break;
        }
        evt.val.idx = (UINT8)idx;
        if (p_arg[0] == '2') {
          /* The next call-held indicator is sent even when it repeats the last value. */
          for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
            tBTA_AG_SCB *ag_scb = &bta_ag_cb.scb[i];
            // 3 lies outside the 0 to 2 of the call-held indicator, so the comparison in
            // BTA_AG_IND_RES finds a change whatever value comes next. All blocks in a call are
            // marked, not just the one that sent the command.
            if (ag_scb->in_use && ag_scb->call_ind == 1 && ag_scb->callsetup_ind == 0)
              ag_scb->callheld_ind = 3;
          }
        }
      }
      break;

    case BTA_AG_HF_CMD_CIND:
      // The test form is answered from the configuration; the read form needs current values and
      // goes to the client, whose BTA_AG_CIND_RES sends them with the OK.
      if (arg_type == BTA_AG_AT_TEST) {
        bta_ag_send_result(p_scb, BTA_AG_RES_CIND, p_bta_ag_cfg->cind_info, 0);
        bta_ag_send_ok(p_scb);
        event = 0;
      }
      break;

    case BTA_AG_HF_CMD_CLIP:
      p_scb->clip_enabled = (BOOLEAN)int_arg;
      bta_ag_send_ok(p_scb);
      break;

    case BTA_AG_HF_CMD_CMER: {
      INT16 v[4];
      bta_ag_parse_ints(p_arg, v, 4);
      // The first and fourth numbers are required; the two between are not looked at.
      if (v[0] < 0 || v[3] < 0) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_INVALID_INDEX);
        break;
      }
      // "3,0,0,1" switches indicator reports on and "3,0,0,0" off. Another mode or value is
      // acknowledged but leaves the setting as it was.
      if (v[0] == 3 && (v[3] == 0 || v[3] == 1))
        p_scb->cmer_enabled = (BOOLEAN)v[3];
      bta_ag_send_ok(p_scb);
      // Without three-way calling on both sides no AT+CHLD=? is expected, so the service-level
      // connection opens here. Otherwise the AT+CHLD=? case goes on with it.
      if (!p_scb->svc_conn && !bta_ag_both_feat(p_scb, BTA_AG_FEAT_3WAY, BTA_AG_PEER_FEAT_3WAY))
        bta_ag_svc_conn_open(p_scb, NULL);
      break;
    }

    case BTA_AG_HF_CMD_VTS:
      // One tone per command; an empty or longer text is refused.
      if (strlen(p_arg) != 1) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_INVALID_INDEX);
        event = 0;
      } else {
        bta_ag_send_ok(p_scb);
      }
      break;

    case BTA_AG_HF_CMD_BINP:
      // When supported, the command is reported without an answer; the client's BTA_AG_BINP_RES
      // brings the number or the error.
      if (!(p_scb->features & BTA_AG_FEAT_VTAG)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        event = 0;
      }
      break;

    case BTA_AG_HF_CMD_BLDN:
    case BTA_AG_HF_CMD_CNUM:
      break;

    case BTA_AG_HF_CMD_BVRA:
      if (!(p_scb->features & BTA_AG_FEAT_VREC)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        event = 0;
      } else {
        bta_ag_send_ok(p_scb);
      }
      break;

    case BTA_AG_HF_CMD_BRSF:
      // Stored before anything else, because the later AT+CMER, AT+CHLD and AT+BAC cases decide by
      // it.
      p_scb->peer_features = (tBTA_AG_PEER_FEAT)int_arg;
      // The mask keeps the low 12 bits, so local features such as BTA_AG_FEAT_BTRH (0x00010000)
      // are not told to the peer and the cast to 16 bits loses nothing.
      bta_ag_send_result(p_scb, BTA_AG_RES_BRSF, NULL,
                         (UINT16)(p_scb->features & BTA_AG_BRSF_FEAT_MASK));
      bta_ag_send_ok(p_scb);
      break;

    case BTA_AG_HF_CMD_NREC:
      if (!(p_scb->features & BTA_AG_FEAT_ECNR)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        event = 0;
      } else {
        bta_ag_send_ok(p_scb);
      }
      break;

    case BTA_AG_HF_CMD_BTRH:
      if (!(p_scb->features & BTA_AG_FEAT_BTRH)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        event = 0;
      } else if (arg_type == BTA_AG_AT_SET) {
        // The new hold state goes to all blocks in use, the sender's included; the OK goes to the
        // sender alone.
        for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
          if (bta_ag_cb.scb[i].in_use)
            bta_ag_send_result(&bta_ag_cb.scb[i], BTA_AG_RES_BTRH, NULL, (UINT16)int_arg);
        }
        bta_ag_send_ok(p_scb);
      } else {
        // 3 lies outside the 0 to 2 a set can carry, so the client can tell a read by the number.
        evt.val.num = 3;
      }
      break;

    case BTA_AG_HF_CMD_CLCC:
      if (!(p_scb->features & BTA_AG_FEAT_ECS)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        event = 0;
      }
      break;

    case BTA_AG_HF_CMD_COPS:
      // The set form is acknowledged and its format choice dropped; the read form goes to the
      // client for the operator's name.
      if (arg_type == BTA_AG_AT_SET) {
        bta_ag_send_ok(p_scb);
        event = 0;
      }
      break;

    case BTA_AG_HF_CMD_CMEE:
      if (p_scb->features & BTA_AG_FEAT_EXTERR) {
        p_scb->cmee_enabled = (BOOLEAN)int_arg;
        bta_ag_send_ok(p_scb);
      } else {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
      }
      event = 0;
      break;

    case BTA_AG_HF_CMD_BIA:
      if (bta_ag_parse_bia(p_scb, p_arg))
        bta_ag_send_ok(p_scb);
      else
        bta_ag_send_error(p_scb, BTA_AG_ERR_INV_CHAR_IN_TSTR);
      event = 0;
      break;

    case BTA_AG_HF_CMD_BCC:
      /* Audio needs the service-level connection. */
      if (!p_scb->svc_conn) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        event = 0;
        break;
      }
      // The OK goes out first, so whatever the audio setup sends to the peer follows it.
      bta_ag_send_ok(p_scb);
      bta_ag_sco_open(p_scb, NULL);
      break;

    case BTA_AG_HF_CMD_BCS: {
      bta_ag_send_ok(p_scb);
      BOOLEAN ok = FALSE;
      tBTA_AG_PEER_CODEC codec = (tBTA_AG_PEER_CODEC)int_arg;
      // The peer has to confirm the codec that bta_ag_send_bcs offered: CVSD after a fallback,
      // else the one in sco_codec.
      switch (int_arg) {
        case BTA_AG_CODEC_CVSD:
          ok = p_scb->codec_fallback || p_scb->sco_codec == BTA_AG_CODEC_CVSD;
          break;
        case BTA_AG_CODEC_MSBC:
          ok = !p_scb->codec_fallback && p_scb->sco_codec == BTA_AG_CODEC_MSBC;
          break;
        default:
          APPL_TRACE_ERROR("Unknown codec_uuid %d", int_arg);
          break;
      }
      // On a mismatch the event carries the gateway's own choice instead of the peer's: if MSBC
      // (2) was offered and the peer answers 1, ok is FALSE and 2 is reported.
      if (!ok)
        codec = p_scb->codec_fallback ? BTA_AG_CODEC_CVSD : p_scb->sco_codec;
      evt.val.num = codec;
      /* Only the block whose link is being negotiated decides the negotiation; another unit's
       * choice is answered and reported but changes nothing. */
      if (bta_ag_cb.sco.state == BTA_AG_SCO_CODEC_ST && bta_ag_cb.sco.p_curr_scb == p_scb) {
        // Stopped before the outcome is handed on, so that no timeout follows an answer already
        // received.
        bta_sys_stop_timer(&p_scb->cn_timer);
        bta_ag_sco_codec_nego(p_scb, ok);
      } else
        APPL_TRACE_WARNING("AT+BCS from a block that is not negotiating, ignored");
      break;
    }

    case BTA_AG_HF_CMD_BIND:
      if (arg_type == BTA_AG_AT_SET) {
        // Each character other than a comma or a space is one id, so "1,2" fills two slots. An id
        // takes the first free slot even if it is already listed, and once the list is full
        // further ids are dropped.
        for (const char *p = p_arg; *p != 0; p++) {
          if (*p == ',' || *p == ' ')
            continue;
          for (int i = 0; i < BTA_AG_MAX_NUM_PEER_HF_IND; i++) {
            if (p_scb->peer_hf_ind[i].ind_id == 0) {
              p_scb->peer_hf_ind[i].ind_id = (UINT16)(*p - '0');
              p_scb->peer_hf_ind[i].is_enable = TRUE;
              break;
            }
          }
        }
        bta_ag_send_ok(p_scb);
      } else if (arg_type == BTA_AG_AT_TEST) {
        bta_ag_send_result(p_scb, BTA_AG_RES_BIND, p_bta_ag_cfg->bind_info, 0);
        bta_ag_send_ok(p_scb);
        event = 0;
      } else {
        for (int i = 0; i < p_bta_ag_cfg->num_local_hf_ind; i++) {
          if (i >= BTA_AG_MAX_NUM_LOCAL_HF_IND) {
            APPL_TRACE_WARNING("No space for more hf indicator");
            break;
          }
          // Fills the list that AT+BIEV and BTA_AG_BIND_RES search. One +BIND line goes out per
          // indicator; with the present configuration these are "1,1" and "2,1".
          p_scb->local_hf_ind[i] = bta_ag_local_hf_ind_cfg[i];
          char str[16];
          snprintf(str, sizeof(str), "%u,%u", p_scb->local_hf_ind[i].ind_id,
                   p_scb->local_hf_ind[i].is_enable ? 1 : 0);
          bta_ag_send_result(p_scb, BTA_AG_RES_BIND, str, 0);
        }
        bta_ag_send_ok(p_scb);
        // Reading the indicator states is the closing step of the setup that AT+CHLD=? left open.
        // A read on a connection already set up just gets its answer.
        if (!p_scb->svc_conn)
          bta_ag_svc_conn_open(p_scb, NULL);
        event = 0;
      }
      break;

    case BTA_AG_HF_CMD_BIEV:
      if (arg_type == BTA_AG_AT_SET) {
        UINT16 id;
        UINT32 val;
        // id and val serve the check alone; the client receives the peer's text in evt.val.str.
        if (bta_ag_parse_biev(p_scb, p_arg, &id, &val)) {
          bta_ag_send_ok(p_scb);
        } else {
          bta_ag_send_error(p_scb, BTA_AG_ERR_PHONE_FAILURE);
          event = 0;
        }
      }
      break;

    case BTA_AG_HF_CMD_BAC:
      bta_ag_send_ok(p_scb);
      if ((p_scb->peer_features & BTA_AG_PEER_FEAT_CODEC) &&
          (p_scb->features & BTA_AG_FEAT_CODEC)) {
        p_scb->peer_codecs = bta_ag_parse_bac(p_scb, p_arg);
        p_scb->codec_updated = TRUE;
        // MSBC is preferred whenever the peer lists it, and CVSD serves every other list, even an
        // empty one.
        if (p_scb->peer_codecs & BTA_AG_CODEC_MSBC) {
          p_scb->sco_codec = BTA_AG_CODEC_MSBC;
          APPL_TRACE_DEBUG("Received AT+BAC, updating sco codec to MSBC");
        } else {
          p_scb->sco_codec = BTA_AG_CODEC_CVSD;
          APPL_TRACE_DEBUG("Received AT+BAC, updating sco codec to CVSD");
        }
        evt.val.num = p_scb->sco_codec;
        // A new list that arrives while this block is negotiating starts the negotiation again
        // with the codec just chosen.
        if (bta_ag_cb.sco.state == BTA_AG_SCO_CODEC_ST && bta_ag_cb.sco.p_curr_scb == p_scb)
          bta_ag_codec_negotiate(p_scb);
      } else {
        // The list is ignored, but the command has been acknowledged and is still reported, with
        // num 0.
        p_scb->peer_codecs = BTA_AG_CODEC_NONE;
        APPL_TRACE_ERROR("Unexpected CMD:AT+BAC, Codec Negotiation is not supported");
      }
      break;

    default:
      bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
      event = 0;
      break;
  }
  // 0 is also the value of BTA_AG_ENABLE_EVT, which no AT command reports, so it can stand for no
  // event.
  if (event != 0)
    bta_ag_report(event, &evt);
}

// Handles what the parser refused. Empty text gets OK; unknown text goes to the client if the
// gateway has BTA_AG_FEAT_UNAT, and the client then owes the answer; the rest gets an error. A
// known command with a bad argument arrives with unknown FALSE and p_arg NULL, so unknown must be
// tested before p_arg is read.
void bta_ag_at_err_cback(void *p_user, BOOLEAN unknown, char *p_arg) {
  tBTA_AG_SCB *p_scb = (tBTA_AG_SCB *)p_user;
  if (unknown && (p_arg == NULL || p_arg[0] == 0)) {
    APPL_TRACE_DEBUG("Empty AT cmd string received");
    bta_ag_send_ok(p_scb);
    return;
  }
  if (unknown && (p_scb->features & BTA_AG_FEAT_UNAT) &&
      strnlen(p_arg, BTA_AG_AT_MAX_LEN + 1) <= BTA_AG_AT_MAX_LEN) {
    tBTA_AG evt;
    memset(&evt, 0, sizeof(evt));
    strncpy(evt.val.str, p_arg, BTA_AG_AT_MAX_LEN);
    // Checks the copy, which the zeroed event keeps terminated. Text that is not valid UTF-8 is
    // not passed on and falls through to the error.
    if (utl_check_utf8(evt.val.str, BTA_AG_AT_MAX_LEN + 1)) {
      evt.val.hdr.handle = bta_ag_scb_to_idx(p_scb);
      evt.val.hdr.link = p_scb->link;
      evt.val.hdr.app_id = p_scb->app_id;
      evt.val.num = 0;
      bta_ag_report(BTA_AG_AT_UNAT_EVT, &evt);
      return;
    }
  }
  bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
}

/* ---- application results ---- */
static void bta_ag_answer_text(tBTA_AG_SCB *p_scb, UINT8 code, const tBTA_AG_RES_DATA *p_res) {
  if (p_res->ok_flag == BTA_AG_OK_ERROR) {
    bta_ag_send_error(p_scb, p_res->errcode);
    return;
  }
  if (p_res->str[0] != 0)
    bta_ag_send_result(p_scb, code, p_res->str, 0);
  if (p_res->ok_flag == BTA_AG_OK_DONE)
    bta_ag_send_ok(p_scb);
}

/* Result 22: the client's own answer, framed once even when it came framed. */
static void bta_ag_answer_unat(tBTA_AG_SCB *p_scb, tBTA_AG_RES_DATA *p_res) {
  if (p_res->ok_flag == BTA_AG_OK_ERROR) {
    bta_ag_send_error(p_scb, p_res->errcode);
    return;
  }
  char *p = p_res->str;
  p[BTA_AG_AT_MAX_LEN] = 0;
  size_t len = strlen(p);
  // bta_ag_send_result adds its own CR LF pairs, so the client's are stripped first, however many
  // layers there are: nine characters around "+X: 1" become five. Text of nothing but two pairs
  // shrinks to length 0 and is not sent. This writes into the text, so it needs a copy that
  // belongs to this block.
  while (len > 3 && p[0] == '\r' && p[1] == '\n' && p[len - 2] == '\r' && p[len - 1] == '\n') {
    p += 2;
    len -= 4;
    p[len] = 0;
  }
  if (len > 0)
    bta_ag_send_result(p_scb, BTA_AG_RES_UNAT, p, 0);
  if (p_res->ok_flag == BTA_AG_OK_DONE)
    bta_ag_send_ok(p_scb);
}

/* The CLIP text: the number, a comma and its type, cut to the field. */
static void bta_ag_set_clip(tBTA_AG_SCB *p_scb, const tBTA_AG_RES_DATA *p_res) {
  UINT16 num = p_res->num;
  // Number types from 128 to 175 and 255 are kept; others, such as 0, become 129.
  if (!((num >= 128 && num <= 175) || num == 255))
    num = 129;
  // Without a number clip is emptied, and bta_ag_ring then leaves out the +CLIP line.
  if (p_res->str[0] == 0) {
    p_scb->clip[0] = 0;
    return;
  }
  char type[8];
  int tl = snprintf(type, sizeof(type), ",%u", num);
  size_t sl = strnlen(p_res->str, BTA_AG_AT_MAX_LEN);
  // The number is shortened, never the type: 256 characters and ",145" give 252 + 4, which fills
  // 256 and leaves the last byte for the terminator.
  if (sl + (size_t)tl > BTA_AG_AT_MAX_LEN)
    sl = BTA_AG_AT_MAX_LEN - (size_t)tl;
  memcpy(p_scb->clip, p_res->str, sl);
  memcpy(p_scb->clip + sl, type, (size_t)tl + 1);
}

// Applies one client result to a hands-free connection. Where audio has to change first, the case
// notes in post_sco what remains to be done, starts the change and leaves ringing or indicators
// until it completes; otherwise it sends them at once. post_sco must be set before the audio call,
// so that its completion finds it.
static void bta_ag_hfp_result(tBTA_AG_SCB *p_scb, tBTA_AG_API_RESULT *p_result) {
  tBTA_AG_RES_DATA *p_res = &p_result->data;
  UINT16 handle = bta_ag_scb_to_idx(p_scb);
  // With this feature the call results below neither open nor close audio.
  BOOLEAN nosco = (p_scb->features & BTA_AG_FEAT_NOSCO) != 0;
  switch (p_result->result) {
    case BTA_AG_INBAND_RING_RES:
      p_scb->inband_enabled = p_res->state;
      bta_ag_send_result(p_scb, BTA_AG_RES_BSIR, NULL, p_res->state);
      break;
    case BTA_AG_CIND_RES: {
      /* The call, call-setup and call-held values sit at fixed places of the standard list;
       * only digits there are taken. */
      const char *s = p_res->str;
      size_t len = strnlen(s, BTA_AG_AT_MAX_LEN);
      // In "0,1,1,5,0,5,0" index 0 is call, index 2 call setup and index 12 call held. Storing
      // them gives later indicator results a true value to compare with.
      if (len > 0 && bta_ag_is_digit(s[0]))
        p_scb->call_ind = (UINT8)(s[0] - '0');
      if (len > 2 && bta_ag_is_digit(s[2]))
        p_scb->callsetup_ind = (UINT8)(s[2] - '0');
      if (len > 12 && bta_ag_is_digit(s[12]))
        p_scb->callheld_ind = (UINT8)(s[12] - '0');
      bta_ag_send_result(p_scb, BTA_AG_RES_CIND, p_res->str, 0);
      bta_ag_send_ok(p_scb);
      break;
    }
    case BTA_AG_BINP_RES:
      bta_ag_answer_text(p_scb, BTA_AG_RES_BINP, p_res);
      break;
    case BTA_AG_CNUM_RES:
      bta_ag_answer_text(p_scb, BTA_AG_RES_CNUM, p_res);
      break;
    case BTA_AG_CLCC_RES:
      bta_ag_answer_text(p_scb, BTA_AG_RES_CLCC, p_res);
      break;
    case BTA_AG_COPS_RES:
      bta_ag_answer_text(p_scb, BTA_AG_RES_COPS, p_res);
      break;
    case BTA_AG_IND_RES: {
      UINT16 id = p_res->ind.id;
      UINT16 value = p_res->ind.value;
      BOOLEAN call_ind = id == BTA_AG_IND_CALL || id == BTA_AG_IND_CALLSETUP ||
                         id == BTA_AG_IND_CALLHELD;
      // A position switched off by AT+BIA silences its indicator, but the three call indicators
      // are sent regardless. The test of id below 32 keeps the shift within the mask.
      if (!call_ind && id < 32 && (p_scb->bia_masked_out & ((UINT32)1 << id))) {
        APPL_TRACE_DEBUG("Indicator is masked out id=%d", id);
        break;
      }
      UINT8 *p_stored = id == BTA_AG_IND_CALL        ? &p_scb->call_ind
                        : id == BTA_AG_IND_CALLSETUP ? &p_scb->callsetup_ind
                        : id == BTA_AG_IND_CALLHELD  ? &p_scb->callheld_ind
                                                     : NULL;
      if (p_stored != NULL) {
        // A repeated call indicator is not sent again unless the client demands it. Indicators
        // without a stored value have nothing to compare and are passed on.
        if (*p_stored == value && !p_res->ind.on_demand)
          break;
        *p_stored = (UINT8)value;
      }
      if (p_scb->cmer_enabled)
        bta_ag_send_ind(p_scb, id, value);
      break;
    }
    case BTA_AG_BVRA_RES:
      bta_ag_send_result(p_scb, BTA_AG_RES_BVRA, NULL, p_res->state);
      break;
    case BTA_AG_BTRH_RES:
      if (p_res->ok_flag == BTA_AG_OK_ERROR) {
        bta_ag_send_error(p_scb, p_res->errcode);
        break;
      }
      // With num 4 no +BTRH line goes out and the peer gets at most the OK.
      if (p_res->num != 4)
        bta_ag_send_result(p_scb, BTA_AG_RES_BTRH, NULL, p_res->num);
      if (p_res->ok_flag == BTA_AG_OK_DONE)
        bta_ag_send_ok(p_scb);
      break;
    case BTA_AG_IN_CALL_RES:
      bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      // Stored before the choice below, because the ring may follow later, once audio has opened
      // or closed.
      bta_ag_set_clip(p_scb, p_res);
      if (p_scb->post_sco == BTA_AG_POST_SCO_CALL_END) {
        /* The last call's audio is still closing: ring once it has. */
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END_INCALL;
        break;
      }
      bta_ag_send_call_inds(p_scb, p_result->result);
      // Rings at once if audio is open already, in-band ringing is not in use or audio is barred.
      // Otherwise audio opens first and the ring waits for it.
      if (bta_ag_sco_is_open(p_scb) || !bta_ag_inband_enabled(p_scb) || nosco) {
        bta_ag_ring(p_scb);
      } else {
        p_scb->post_sco = BTA_AG_POST_SCO_RING;
        bta_ag_sco_open(p_scb, NULL);
      }
      break;
    case BTA_AG_IN_CALL_CONN_RES:
      bta_sys_stop_timer(&p_scb->ring_timer);
      // audio_handle names the block that is to carry the audio: this one opens it, 0 closes it,
      // and another block's handle sends just the indicators. When audio changes, the indicators
      // wait for BTA_AG_POST_SCO_CALL_CONN.
      if (p_res->audio_handle == handle && !bta_ag_sco_is_open(p_scb) && !nosco) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_CONN;
        bta_ag_sco_open(p_scb, NULL);
      } else if (p_res->audio_handle == 0 && bta_ag_sco_is_open(p_scb) && !nosco) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_CONN;
        bta_ag_sco_close(p_scb, NULL);
      } else {
        bta_ag_send_call_inds(p_scb, p_result->result);
      }
      break;
    case BTA_AG_CALL_WAIT_RES:
      if (p_scb->ccwa_enabled)
        bta_ag_send_result(p_scb, BTA_AG_RES_CCWA, p_res->str, 0);
      bta_ag_send_call_inds(p_scb, p_result->result);
      break;
    case BTA_AG_OUT_CALL_ORIG_RES:
      // An outgoing call without audio here closes the open link first and sends its indicators
      // afterwards; in the other case the indicators precede the opening of audio.
      if (p_res->audio_handle == 0 && bta_ag_sco_is_open(p_scb) && !nosco) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_ORIG;
        bta_ag_sco_close(p_scb, NULL);
      } else {
        bta_ag_send_call_inds(p_scb, p_result->result);
        if (p_res->audio_handle == handle && !nosco)
          bta_ag_sco_open(p_scb, NULL);
      }
      break;
    case BTA_AG_OUT_CALL_ALERT_RES:
      bta_ag_send_call_inds(p_scb, p_result->result);
      if (p_res->audio_handle == handle && !bta_ag_sco_is_open(p_scb) && !nosco)
        bta_ag_sco_open(p_scb, NULL);
      break;
    case BTA_AG_OUT_CALL_CONN_RES:
      bta_ag_send_call_inds(p_scb, p_result->result);
      // The indicators have gone out already, so nothing is noted in post_sco for after the audio
      // change.
      if (!nosco) {
        if (p_res->audio_handle == handle)
          bta_ag_sco_open(p_scb, NULL);
        else if (p_res->audio_handle == 0)
          bta_ag_sco_close(p_scb, NULL);
      }
      break;
    case BTA_AG_CALL_CANCEL_RES:
      /* The call that rang is gone before it connected. */
      bta_sys_stop_timer(&p_scb->ring_timer);
      bta_ag_send_call_inds(p_scb, p_result->result);
      break;
    case BTA_AG_END_CALL_RES:
      bta_sys_stop_timer(&p_scb->ring_timer);
      // Audio that is still opening is closed too. The call's indicators then wait until it is
      // down.
      if ((bta_ag_sco_is_open(p_scb) || bta_ag_sco_is_opening(p_scb)) && !nosco) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END;
        bta_ag_sco_close(p_scb, NULL);
      } else if (p_scb->post_sco == BTA_AG_POST_SCO_CALL_END_INCALL) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END;
      } else {
        // No audio to wait for: the indicators go out at once, and the use announced by
        // bta_sys_sco_use at the incoming call is given up.
        bta_ag_send_call_inds(p_scb, p_result->result);
        bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      }
      break;
    case BTA_AG_IN_CALL_HELD_RES:
      bta_sys_stop_timer(&p_scb->ring_timer);
      bta_ag_send_call_inds(p_scb, p_result->result);
      break;
    case BTA_AG_BIND_RES: {
      UINT16 id = p_res->ind.id;
      // The indicator must be known on both sides. Here ind.on_demand carries the new state, on or
      // off, not the repeat request it is in BTA_AG_IND_RES.
      int i = bta_ag_local_hf_ind_idx(p_scb, id);
      if (i < 0 || !bta_ag_peer_hf_ind(p_scb, id)) {
        APPL_TRACE_WARNING("Invalid HF Indicator ID %d", id);
        break;
      }
      BOOLEAN on = p_res->ind.on_demand ? TRUE : FALSE;
      if (p_scb->local_hf_ind[i].is_enable == on) {
        APPL_TRACE_DEBUG("HF Indicator is already %s", on ? "enabled" : "disabled");
        break;
      }
      // After "2,0" has been sent, bta_ag_parse_biev refuses the peer's reports for indicator 2
      // until it is enabled again.
      p_scb->local_hf_ind[i].is_enable = on;
      char str[16];
      snprintf(str, sizeof(str), "%u,%u", id, on ? 1 : 0);
      bta_ag_send_result(p_scb, BTA_AG_RES_BIND, str, 0);
      break;
    }
    case BTA_AG_BUSY_RES:
      bta_ag_send_result(p_scb, BTA_AG_RES_BUSY, NULL, 0);
      break;
    case BTA_AG_UNAT_RES:
      bta_ag_answer_unat(p_scb, p_res);
      break;
    default:
      break;
  }
}

// The headset counterpart of bta_ag_hfp_result: a headset gets no call indicators, so the results
// come down to ringing, audio and the client's own text. Results without a case are ignored.
static void bta_ag_hsp_result(tBTA_AG_SCB *p_scb, tBTA_AG_API_RESULT *p_result) {
  tBTA_AG_RES_DATA *p_res = &p_result->data;
  UINT16 handle = bta_ag_scb_to_idx(p_scb);
  BOOLEAN nosco = (p_scb->features & BTA_AG_FEAT_NOSCO) != 0;
  switch (p_result->result) {
    case BTA_AG_INBAND_RING_RES:
      p_scb->inband_enabled = p_res->state;
      break;
    case BTA_AG_IN_CALL_RES:
      bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      if (bta_ag_sco_is_open(p_scb) || !p_scb->inband_enabled || bta_ag_other_scb_open(p_scb) ||
          nosco) {
        bta_ag_ring(p_scb);
      } else {
        // A headset older than version 1.2 also gets RING once the audio is open; for later ones
        // opening the audio is enough.
        if (p_scb->hsp_version < HSP_VERSION_1_2)
          p_scb->post_sco = BTA_AG_POST_SCO_RING;
        bta_ag_sco_open(p_scb, NULL);
      }
      break;
    case BTA_AG_IN_CALL_CONN_RES:
      bta_sys_stop_timer(&p_scb->ring_timer);
      // As for hands-free: this block's own handle opens audio, 0 closes it and another block's
      // handle changes nothing.
      if (!nosco) {
        if (p_res->audio_handle == handle)
          bta_ag_sco_open(p_scb, NULL);
        else if (p_res->audio_handle == 0)
          bta_ag_sco_close(p_scb, NULL);
      }
      break;
    case BTA_AG_END_CALL_RES:
      bta_sys_stop_timer(&p_scb->ring_timer);
      // With audio open or opening the close is started; otherwise the use taken at the incoming
      // call is released right here.
      if ((bta_ag_sco_is_open(p_scb) || bta_ag_sco_is_opening(p_scb)) && !nosco)
        bta_ag_sco_close(p_scb, NULL);
      else
        bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      break;
    case BTA_AG_UNAT_RES:
      if (p_res->ok_flag == BTA_AG_OK_ERROR)
        bta_ag_send_result(p_scb, BTA_AG_RES_ERROR, NULL, 0);
      else
        bta_ag_answer_unat(p_scb, p_res);
      break;
    default:
      break;
  }
}

// Entry point for a client result on one block. Speaker and microphone gains are sent here, since
// both services take them; bta_ag_send_result adapts their form for a headset. Everything else
// goes to the handler of the connected service.
void bta_ag_result(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_ag_result : res = %d", p_data->api_result.result);
  bta_sys_busy(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  /* A result reaches every block (handle 0xFFFF): work on a copy so one block's framing
   * changes never reach the next. */
  tBTA_AG_API_RESULT result = p_data->api_result;
  // The helpers below read str as a terminated string, so it is ended here whatever the message
  // held.
  result.data.str[BTA_AG_AT_MAX_LEN] = 0;
  if (result.result == BTA_AG_SPK_RES || result.result == BTA_AG_MIC_RES) {
    bta_ag_send_result(p_scb, result.result == BTA_AG_SPK_RES ? BTA_AG_RES_VGS : BTA_AG_RES_VGM,
                       NULL, result.data.num);
    return;
  }
  if (p_scb->conn_service == BTA_AG_HFP)
    bta_ag_hfp_result(p_scb, &result);
  else
    bta_ag_hsp_result(p_scb, &result);
}
