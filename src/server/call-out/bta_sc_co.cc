/* The SIM card behind the SIM access server: an emulated GSM SIM that knows the GSM command set
 * but holds no data. Every command of class 0xA0 that it recognises is answered "data not
 * available", anything else "error, no reason"; it powers, resets and answers to reset at
 * once. Only class and instruction are traced: an APDU's data can hold the card's PIN. */
#include <stddef.h>
#include <string.h>

#include "bta/sc/bta_sc_co.h"
#include "include/bt_trace.h"
#include "stack/btu/btu.h"
#include "stack/sap/sap_api.h"

typedef struct {
  UINT8 ins_id;
  const char *p_ins_name;
} tZIVO_SC_APDU_INS;

static const tZIVO_SC_APDU_INS zivo_sc_apdu_ins_table[] = {
    {0xA4, "SELECT"},       {0xF2, "STATUS"},
    {0xB0, "READ BINARY"},  {0xD6, "UPDATE BINARY"},
    {0xB2, "READ RECORD"},  {0xDC, "UPDATE RECORD"},
    {0xA2, "SEEK"},         {0x32, "INCREASE"},
    {0x20, "VERIFY CHV"},   {0x24, "CHANGE CHV"},
    {0x26, "DISABLE CHV"},  {0x28, "ENABLE CHV"},
    {0x2C, "UNBLOCK CHV"},  {0x04, "INVALIDATE"},
    {0x44, "REHABILITATE"}, {0x88, "RUN GSM ALGORITHM"},
    {0xFA, "SLEEP"},        {0xC0, "GET RESPONSE"}};

static const UINT8 zivo_sc_atr[] = {0x01, 0x03, 0x3F, 0x00, 0xC0};

#define ZIVO_SC_GSM_CLASS 0xA0

/* The card's answers are made here, in the stack task, while the module waits for them: one
 * that no buffer carries is kept and posted from the stack task's settle run, else the client's
 * request would wait for good. Once one is kept the later ones wait behind it, so that they
 * reach the module in the order it asked. The SIM Access server hands on at most four requests
 * at once, each answered once; the answers owed to a connection that has ended are dropped, so
 * that none answers the next client's request. */
#define ZIVO_SC_ANS_APDU 0
#define ZIVO_SC_ANS_ATR 1
#define ZIVO_SC_ANS_ON 2
#define ZIVO_SC_ANS_OFF 3
#define ZIVO_SC_ANS_RESET 4
#define ZIVO_SC_ANS_MAX 8
typedef struct {
  UINT8 kind;
  UINT8 result;
  BOOLEAN is_apdu_7816;
} tZIVO_SC_ANS;
static tZIVO_SC_ANS zivo_sc_owed[ZIVO_SC_ANS_MAX];
static UINT8 zivo_sc_owed_count;

static BOOLEAN zivo_sc_post_one(const tZIVO_SC_ANS *p) {
  switch (p->kind) {
    case ZIVO_SC_ANS_APDU:
      return bta_sc_ci_apdu(p->result, NULL, 0, p->is_apdu_7816);
    case ZIVO_SC_ANS_ATR:
      return bta_sc_ci_atr(p->result, zivo_sc_atr, sizeof(zivo_sc_atr));
    case ZIVO_SC_ANS_ON:
      return bta_sc_ci_sim_on(p->result);
    case ZIVO_SC_ANS_OFF:
      return bta_sc_ci_sim_off(p->result);
    default:
      return bta_sc_ci_sim_reset(p->result);
  }
}

/* Posts the owed answers in order: TRUE when none is left. */
static BOOLEAN zivo_sc_post_owed(void *) {
  while (zivo_sc_owed_count > 0) {
    if (!zivo_sc_post_one(&zivo_sc_owed[0]))
      return FALSE;
    zivo_sc_owed_count--;
    memmove(&zivo_sc_owed[0], &zivo_sc_owed[1], zivo_sc_owed_count * sizeof(zivo_sc_owed[0]));
  }
  return TRUE;
}

static void zivo_sc_answer(UINT8 kind, UINT8 result, BOOLEAN is_apdu_7816) {
  if (zivo_sc_owed_count >= ZIVO_SC_ANS_MAX) {
    APPL_TRACE_ERROR("ZIVO_APP: no room to keep the card's answer (%d)", kind);
    return;
  }
  zivo_sc_owed[zivo_sc_owed_count++] = {kind, result, is_apdu_7816};
  btu_post_or_keep(zivo_sc_post_owed, NULL);
}

void bta_sc_co_apdu(UINT8 *p_apdu, UINT16 len, UINT16 max_rsp_len, BOOLEAN is_apdu_7816) {
  if (p_apdu == NULL || len < 2) {
    zivo_sc_answer(ZIVO_SC_ANS_APDU, SAP_RESULT_ERROR, is_apdu_7816);
    return;
  }
  if (p_apdu[0] != ZIVO_SC_GSM_CLASS) {
    APPL_TRACE_EVENT("ZIVO_APP: Received non-GSM APDU command class (0x%x)", p_apdu[0]);
    zivo_sc_answer(ZIVO_SC_ANS_APDU, SAP_RESULT_ERROR, is_apdu_7816);
    return;
  }
  for (size_t i = 0; i < sizeof(zivo_sc_apdu_ins_table) / sizeof(zivo_sc_apdu_ins_table[0]); i++) {
    if (zivo_sc_apdu_ins_table[i].ins_id == p_apdu[1]) {
      APPL_TRACE_EVENT("ZIVO_APP: Received APDU command '%s', IsAPDUCommand7816=%i",
                       zivo_sc_apdu_ins_table[i].p_ins_name, is_apdu_7816);
      zivo_sc_answer(ZIVO_SC_ANS_APDU, SAP_RESULT_DATA_NOT_AVAILABLE, is_apdu_7816);
      return;
    }
  }
  APPL_TRACE_EVENT("ZIVO_APP: Received unrecognized APDU command '0x%x'", p_apdu[1]);
  zivo_sc_answer(ZIVO_SC_ANS_APDU, SAP_RESULT_ERROR, is_apdu_7816);
}

void bta_sc_co_atr(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: ATR request");
  zivo_sc_answer(ZIVO_SC_ANS_ATR, SAP_RESULT_OK, FALSE);
}

void bta_sc_co_sim_open(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: SIM Open");
  zivo_sc_owed_count = 0;
}

void bta_sc_co_sim_close(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: SIM Close");
  zivo_sc_owed_count = 0;
}

void bta_sc_co_sim_on(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: Power SIM On");
  zivo_sc_answer(ZIVO_SC_ANS_ON, SAP_RESULT_OK, FALSE);
}

void bta_sc_co_sim_off(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: Power SIM Off");
  zivo_sc_answer(ZIVO_SC_ANS_OFF, SAP_RESULT_OK, FALSE);
}

void bta_sc_co_sim_reset(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: Reset SIM");
  zivo_sc_answer(ZIVO_SC_ANS_RESET, SAP_RESULT_OK, FALSE);
}
