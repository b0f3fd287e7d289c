/* Server test-mode module: production-test access to the controller and the daemon (messages
 * 1400-1416) and the routing of vendor events to one client (event 1417). */
#ifndef ZIVO_SV_TM_H
#define ZIVO_SV_TM_H

#include "server/sys/zivo_status.h"

#define ZIVO_TM_MSGID_SET_TEST_MODE_CMD 1400
#define ZIVO_TM_MSGID_GET_MEM_USAGE_CMD 1401
#define ZIVO_TM_MSGID_VSC_CMD 1402
#define ZIVO_TM_MSGID_PING_CMD 1403
#define ZIVO_TM_MSGID_SET_TRACE_LEVEL_CMD 1404
#define ZIVO_TM_MSGID_SET_TRACE_TEXT_CMD 1405
#define ZIVO_TM_MSGID_READ_VERSION_CMD 1406
#define ZIVO_TM_MSGID_VSE_REGISTER_CMD 1407
#define ZIVO_TM_MSGID_VSE_DEREGISTER_CMD 1408
#define ZIVO_TM_MSGID_GET_HANDLE_CMD 1409
#define ZIVO_TM_MSGID_READ_RAWRSSI_CMD 1410
#define ZIVO_TM_MSGID_DISCONNECT_CMD 1411
#define ZIVO_TM_MSGID_QOS_CMD 1412
#define ZIVO_TM_MSGID_DIAG_STATS_CMD 1413
#define ZIVO_TM_MSGID_LE_TEST_CMD 1414
#define ZIVO_TM_MSGID_COEXOP_CMD 1415
#define ZIVO_TM_MSGID_HCI_DIRECT_CMD 1416
#define ZIVO_TM_MSGID_VSE_EVT 1417

/* Statuses of this module besides success (0) and bad parameter (200). */
#define ZIVO_TM_LE_PENDING 106
#define ZIVO_TM_UNKNOWN_LE_TEST 204
#define ZIVO_TM_NOT_OWNER 205
#define ZIVO_TM_NO_RESOURCES 206
#define ZIVO_TM_BT_NOT_ENABLED 208
#define ZIVO_TM_FAIL 209
#define ZIVO_TM_PENDING 1100
#define ZIVO_TM_VSC_FAIL 1101
#define ZIVO_TM_HCI_REFUSED 1102

/* Statistics events forwarded by the diagnostics decoder. */
#define ZIVO_TM_DIAG_BASIC_ACL_STATS_EVT 0
#define ZIVO_TM_DIAG_EDR_ACL_STATS_EVT 1
#define ZIVO_TM_DIAG_AUX_BER_STATS_EVT 2

/* Coexistence operations of request 1415. */
#define ZIVO_DM_COEX_SET_MWS_CHAN 0
#define ZIVO_DM_COEX_SET_EXT_FRAME_CFG 1

/* Treats a caller-built vendor event (sub-event code first, length bytes in all) exactly like
 * one from the controller. */
void zivo_sv_tm_simulate_vse(UINT8 *p_buffer, UINT8 length);
/* Server task, its timer 1: the statistics request still waiting for its report is answered
 * 209. */
void zivo_sv_tm_diag_timeout(void);
/* Name of a statistics event for traces; NULL when unknown. */
const char *zivo_sv_tm_evt_code(UINT16 evt_code);

#endif /* ZIVO_SV_TM_H */
