/* The health module's control block and the names its traces print. */
#include "bta/hl/bta_hl_int.h"

tBTA_HL_CB bta_hl_cb;

const char *bta_hl_status_code(tBTA_HL_STATUS status) {
  static const char *const kNames[] = {
      "BTA_HL_STATUS_OK",
      "BTA_HL_STATUS_FAIL",
      "BTA_HL_STATUS_ABORTED",
      "BTA_HL_STATUS_NO_RESOURCE",
      "BTA_HL_STATUS_LAST_ITEM",
      "BTA_HL_STATUS_DUPLICATE_APP_ID",
      "BTA_HL_STATUS_INVALID_APP_HANDLE",
      "BTA_HL_STATUS_INVALID_MCL_HANDLE",
      "BTA_HL_STATUS_MCAP_REG_FAIL",
      "BTA_HL_STATUS_MDEP_CO_FAIL",
      "BTA_HL_STATUS_ECHO_CO_FAIL",
      "BTA_HL_STATUS_MDL_CFG_CO_FAIL",
      "BTA_HL_STATUS_SDP_NO_RESOURCE",
      "BTA_HL_STATUS_SDP_FAIL",
      "BTA_HL_STATUS_NO_CCH",
      "BTA_HL_STATUS_NO_MCL",
      nullptr,
      "BTA_HL_STATUS_NO_FIRST_RELIABLE",
      "BTA_HL_STATUS_INVALID_DCH_CFG",
      nullptr,
      "BTA_HL_STATUS_INVALID_BD_ADDR",
      "BTA_HL_STATUS_INVALID_RECONNECT_CFG",
      "BTA_HL_STATUS_ECHO_TEST_BUSY",
      "BTA_HL_STATUS_INVALID_LOCAL_MDEP_ID",
      "BTA_HL_STATUS_INVALID_MDL_ID",
      "BTA_HL_STATUS_NO_MDL_ID_FOUND",
      "BTA_HL_STATUS_DCH_BUSY",
  };
  if (status < sizeof(kNames) / sizeof(kNames[0]) && kNames[status] != nullptr)
    return kNames[status];
  return "Unknown status code";
}

const char *bta_hl_evt_code(tBTA_HL_INT_EVT evt_code) {
  static const char *const kNames[] = {
      "BTA_HL_CCH_OPEN_EVT",
      "BTA_HL_CCH_SDP_OK_EVT",
      "BTA_HL_CCH_SDP_FAIL_EVT",
      "BTA_HL_MCA_CONNECT_IND_EVT",
      "BTA_HL_MCA_DISCONNECT_IND_EVT",
      "BTA_HL_CCH_CLOSE_EVT",
      "BTA_HL_CCH_CLOSE_CMPL_EVT",
      "BTA_HL_MCA_RSP_TOUT_IND_EVT",
      "BTA_HL_DCH_SDP_INIT_EVT",
      "BTA_HL_DCH_OPEN_EVT",
      "BTA_HL_MCA_CREATE_IND_EVT",
      "BTA_HL_MCA_CREATE_CFM_EVT",
      "BTA_HL_MCA_OPEN_IND_EVT",
      "BTA_HL_MCA_OPEN_CFM_EVT",
      "BTA_HL_DCH_CLOSE_EVT",
      "BTA_HL_MCA_CLOSE_IND_EVT",
      "BTA_HL_MCA_CLOSE_CFM_EVT",
      "BTA_HL_API_SEND_DATA_EVT",
      "BTA_HL_MCA_RCV_DATA_EVT",
      "BTA_HL_DCH_CLOSE_CMPL_EVT",
      "BTA_HL_DCH_RECONNECT_EVT",
      "BTA_HL_DCH_SDP_FAIL_EVT",
      "BTA_HL_MCA_RECONNECT_IND_EVT",
      "BTA_HL_MCA_RECONNECT_CFM_EVT",
      "BTA_HL_DCH_CLOSE_ECHO_TEST_EVT",
      "BTA_HL_API_DCH_CREATE_RSP_EVT",
      "BTA_HL_DCH_ABORT_EVT",
      "BTA_HL_MCA_ABORT_IND_EVT",
      "BTA_HL_MCA_ABORT_CFM_EVT",
      "BTA_HL_MCA_CONG_CHG_EVT",
      "BTA_HL_CI_GET_TX_DATA_EVT",
      "BTA_HL_CI_PUT_RX_DATA_EVT",
      "BTA_HL_CI_GET_ECHO_DATA_EVT",
      "BTA_HL_DCH_ECHO_TEST_EVT",
      "BTA_HL_CI_PUT_ECHO_DATA_EVT",
      "BTA_HL_API_ENABLE_EVT",
      "BTA_HL_API_DISABLE_EVT",
      "BTA_HL_API_UPDATE_EVT",
      "BTA_HL_API_REGISTER_EVT",
      "BTA_HL_API_DEREGISTER_EVT",
      "BTA_HL_API_CCH_OPEN_EVT",
      "BTA_HL_API_CCH_CLOSE_EVT",
      "BTA_HL_API_DCH_OPEN_EVT",
      "BTA_HL_API_DCH_RECONNECT_EVT",
      "BTA_HL_API_DCH_CLOSE_EVT",
      "BTA_HL_API_DELETE_MDL_EVT",
      "BTA_HL_API_DCH_ABORT_EVT",
      "BTA_HL_API_DCH_ECHO_TEST_EVT",
      "BTA_HL_API_SDP_QUERY_EVT",
      "BTA_HL_SDP_QUERY_OK_EVT",
      "BTA_HL_SDP_QUERY_FAIL_EVT",
      "BTA_HL_MCA_DELETE_IND_EVT",
      "BTA_HL_MCA_DELETE_CFM_EVT",
  };
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == BTA_HL_LAST_EVT - BTA_HL_FIRST_EVT + 1,
                "one name per internal event");
  if (evt_code >= BTA_HL_FIRST_EVT && evt_code <= BTA_HL_LAST_EVT)
    return kNames[evt_code - BTA_HL_FIRST_EVT];
  return "Unknown HL event code";
}

const char *bta_hl_cch_state_code(tBTA_HL_CCH_STATE state_code) {
  switch (state_code) {
    case BTA_HL_CCH_IDLE_ST:
      return "BTA_HL_CCH_IDLE_ST";
    case BTA_HL_CCH_OPENING_ST:
      return "BTA_HL_CCH_OPENING_ST";
    case BTA_HL_CCH_OPEN_ST:
      return "BTA_HL_CCH_OPEN_ST";
    case BTA_HL_CCH_CLOSING_ST:
      return "BTA_HL_CCH_CLOSING_ST";
    default:
      return "Unknown CCH state code";
  }
}

const char *bta_hl_dch_state_code(tBTA_HL_DCH_STATE state_code) {
  switch (state_code) {
    case BTA_HL_DCH_IDLE_ST:
      return "BTA_HL_DCH_IDLE_ST";
    case BTA_HL_DCH_OPENING_ST:
      return "BTA_HL_DCH_OPENING_ST";
    case BTA_HL_DCH_OPEN_ST:
      return "BTA_HL_DCH_OPEN_ST";
    case BTA_HL_DCH_CLOSING_ST:
      return "BTA_HL_DCH_CLOSING_ST";
    default:
      return "Unknown DCH state code";
  }
}
