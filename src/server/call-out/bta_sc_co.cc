/* The SIM card behind the SIM access server: an emulated GSM SIM that knows the GSM command set
 * but holds no data. Every command of class 0xA0 that it recognises is answered "data not
 * available", anything else "error, no reason"; it powers, resets and answers to reset at
 * once. Only class and instruction are traced: an APDU's data can hold the card's PIN. */
#include <stddef.h>

#include "bta/sc/bta_sc_co.h"
#include "include/bt_trace.h"
#include "stack/sap/sap_api.h"

typedef struct {
  UINT8 ins_id;
  const char *p_ins_name;
} tZIVO_SC_APDU_INS;

static const tZIVO_SC_APDU_INS zivo_sc_apdu_ins_table[] = {
    {0xA4, "SELECT"},        {0xF2, "STATUS"},       {0xB0, "READ BINARY"},
    {0xD6, "UPDATE BINARY"}, {0xB2, "READ RECORD"},  {0xDC, "UPDATE RECORD"},
    {0xA2, "SEEK"},          {0x32, "INCREASE"},     {0x20, "VERIFY CHV"},
    {0x24, "CHANGE CHV"},    {0x26, "DISABLE CHV"},  {0x28, "ENABLE CHV"},
    {0x2C, "UNBLOCK CHV"},   {0x04, "INVALIDATE"},   {0x44, "REHABILITATE"},
    {0x88, "RUN GSM ALGORITHM"}, {0xFA, "SLEEP"},    {0xC0, "GET RESPONSE"}};

static const UINT8 zivo_sc_atr[] = {0x01, 0x03, 0x3F, 0x00, 0xC0};

#define ZIVO_SC_GSM_CLASS 0xA0

void bta_sc_co_apdu(UINT8 *p_apdu, UINT16 len, UINT16 max_rsp_len, BOOLEAN is_apdu_7816) {
  if (p_apdu == NULL || len < 2) {
    bta_sc_ci_apdu(SAP_RESULT_ERROR, NULL, 0, is_apdu_7816);
    return;
  }
  if (p_apdu[0] != ZIVO_SC_GSM_CLASS) {
    APPL_TRACE_EVENT("ZIVO_APP: Received non-GSM APDU command class (0x%x)", p_apdu[0]);
    bta_sc_ci_apdu(SAP_RESULT_ERROR, NULL, 0, is_apdu_7816);
    return;
  }
  for (size_t i = 0; i < sizeof(zivo_sc_apdu_ins_table) / sizeof(zivo_sc_apdu_ins_table[0]); i++) {
    if (zivo_sc_apdu_ins_table[i].ins_id == p_apdu[1]) {
      APPL_TRACE_EVENT("ZIVO_APP: Received APDU command '%s', IsAPDUCommand7816=%i",
                       zivo_sc_apdu_ins_table[i].p_ins_name, is_apdu_7816);
      bta_sc_ci_apdu(SAP_RESULT_DATA_NOT_AVAILABLE, NULL, 0, is_apdu_7816);
      return;
    }
  }
  APPL_TRACE_EVENT("ZIVO_APP: Received unrecognized APDU command '0x%x'", p_apdu[1]);
  bta_sc_ci_apdu(SAP_RESULT_ERROR, NULL, 0, is_apdu_7816);
}

void bta_sc_co_atr(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: ATR request");
  bta_sc_ci_atr(SAP_RESULT_OK, zivo_sc_atr, sizeof(zivo_sc_atr));
}

void bta_sc_co_sim_open(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: SIM Open");
}

void bta_sc_co_sim_close(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: SIM Close");
}

void bta_sc_co_sim_on(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: Power SIM On");
  bta_sc_ci_sim_on(SAP_RESULT_OK);
}

void bta_sc_co_sim_off(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: Power SIM Off");
  bta_sc_ci_sim_off(SAP_RESULT_OK);
}

void bta_sc_co_sim_reset(void) {
  APPL_TRACE_EVENT("ZIVO_APP SC call-out: Reset SIM");
  bta_sc_ci_sim_reset(SAP_RESULT_OK);
}
