/* Call-outs of the phonebook server: every request goes to the server PBS module, whose client
 * holds the phonebook. The object is opened at once with no length: its data come through
 * reads. */
#include <string.h>

#include "bta/pb/bta_pbs_api.h"
#include "bta/pb/bta_pbs_int.h"
#include "include/bt_trace.h"
#include "server/pb/zivo_sv_pbs.h"
#include "server/sys/zivo_task.h"
#include "stack/btu/btu.h"

static void bta_pbs_co_name(UINT8 *p_dst, const char *p_path) {
  if (p_path != NULL)
    strncpy((char *)p_dst, p_path, ZIVO_PBS_NAME_LEN - 1);
}

/* Every request whose answer the server awaits (open, data, information) takes the next serial.
 * An answer kept for want of a buffer names the serial of its request and is posted only while
 * the server still awaits that very request: after a disable, an enable and the next peer's
 * pull within one retry, it would otherwise answer the next request in its place. */
static UINT32 bta_pbs_co_serial;

/* The serial of the open the kept open answer is for. */
static UINT32 bta_pbs_co_open_serial;

/* Answers the server's open: the object opens at once with no length. Nobody would ask again
 * for an answer lost for want of a buffer, and the peer's request (and a close or abort, which
 * waits for the answer) would wait for good: it is kept and posted from the stack task's settle
 * run while the server still waits for it. */
static BOOLEAN bta_pbs_co_post_open(void *) {
  if (!bta_pbs_cb.cout_active || !bta_pbs_cb.cout_open ||
      bta_pbs_co_open_serial != bta_pbs_co_serial)
    return TRUE;
  return bta_pbs_ci_open(-1, BTA_PBS_CO_OK, 0xFFFFFFFF, 0xFFFF) == BTA_SUCCESS;
}

void bta_pbs_co_open(const char *p_path, tBTA_PBS_OPER operation,
                     const tBTA_PBS_PULLPB_APP_PARAMS *p_app_params) {
  UINT8 rec[ZIVO_PBS_PULL_EVT_LEN];
  memset(rec, 0, sizeof(rec));
  rec[ZIVO_PBS_PU_OPER] = operation;
  bta_pbs_co_name(rec + ZIVO_PBS_PU_NAME, p_path);
  if (p_app_params != NULL) {
    zivo_pbs_put64(rec + ZIVO_PBS_PU_FILTER, p_app_params->filter);
    rec[ZIVO_PBS_PU_FORMAT] = p_app_params->format;
    if (operation == BTA_PBS_OPER_PULL_PB) {
      zivo_pbs_put16(rec + ZIVO_PBS_PU_MAX_COUNT, p_app_params->max_count);
      zivo_pbs_put16(rec + ZIVO_PBS_PU_START_OFFSET, p_app_params->start_offset);
      zivo_pbs_put64(rec + ZIVO_PBS_PU_SELECTOR, p_app_params->selector);
      rec[ZIVO_PBS_PU_SELECTOR_OP] = p_app_params->selector_op;
    }
  }
  zivo_sv_co_forward(ZIVO_SV_MODULE_PBS, ZIVO_SV_PBS_CO_PULL_REQ, rec, sizeof(rec));
  bta_pbs_co_open_serial = ++bta_pbs_co_serial;
  btu_post_or_keep(bta_pbs_co_post_open, NULL);
}

/* The operation and serial of a data request that never reached the owner: its failed answer
 * is owed. */
static tBTA_PBS_OPER bta_pbs_co_failed_oper;
static UINT32 bta_pbs_co_failed_serial;

/* Answers a data request that never reached the owner failed, while the server still waits
 * for it; one that finds no buffer is kept and posted from the stack task's settle run. */
static BOOLEAN bta_pbs_co_post_data_failed(void *) {
  if (!bta_pbs_cb.cout_active || bta_pbs_cb.cout_open ||
      bta_pbs_co_failed_serial != bta_pbs_co_serial)
    return TRUE;
  if (bta_pbs_co_failed_oper == BTA_PBS_OPER_PULL_VCARD_LIST)
    return bta_pbs_ci_getvlist(BTA_PBS_CO_FAIL, TRUE, 0) == BTA_SUCCESS;
  return bta_pbs_ci_read(bta_pbs_cb.fd, 0, BTA_PBS_CO_FAIL, TRUE) == BTA_SUCCESS;
}

static void bta_pbs_co_data_req(tBTA_PBS_OPER operation, UINT16 count, UINT8 *p_buf,
                                UINT16 nbytes) {
  tZIVO_SV_PBS_CO_DATA_REQ req;
  memset(&req, 0, sizeof(req));
  req.rec[ZIVO_PBS_DQ_OPER] = operation;
  zivo_pbs_put16(req.rec + ZIVO_PBS_DQ_SIZE, count);
  req.p_buf = p_buf;
  req.nbytes = nbytes;
  UINT32 serial = ++bta_pbs_co_serial;
  if (zivo_sv_co_forward(ZIVO_SV_MODULE_PBS, ZIVO_SV_PBS_CO_DATA_REQ, &req, sizeof(req)))
    return;
  /* Nobody will answer it: the pull ends failed rather than waiting for good. */
  bta_pbs_co_failed_oper = operation;
  bta_pbs_co_failed_serial = serial;
  btu_post_or_keep(bta_pbs_co_post_data_failed, NULL);
}

void bta_pbs_co_read(int fd, tBTA_PBS_OPER operation, UINT8 *p_buf, UINT16 nbytes) {
  bta_pbs_co_data_req(operation, nbytes, p_buf, nbytes);
}

void bta_pbs_co_getvlist(const char *p_path, const tBTA_PBS_VCARDLIST_APP_PARAMS *p_app_params,
                         BOOLEAN first_item, tBTA_PBS_VCARDLIST *p_entry, UINT16 size) {
  if (first_item) {
    UINT8 rec[ZIVO_PBS_PULL_EVT_LEN];
    memset(rec, 0, sizeof(rec));
    rec[ZIVO_PBS_PU_OPER] = BTA_PBS_OPER_PULL_VCARD_LIST;
    bta_pbs_co_name(rec + ZIVO_PBS_PU_NAME, p_path);
    if (p_app_params != NULL) {
      rec[ZIVO_PBS_PU_ORDER] = p_app_params->order;
      rec[ZIVO_PBS_PU_SEARCH_ATTR] = p_app_params->attribute;
      UINT8 n = p_app_params->value_len < ZIVO_PBS_SEARCH_VALUE_LEN - 1
                    ? p_app_params->value_len
                    : ZIVO_PBS_SEARCH_VALUE_LEN - 1;
      memcpy(rec + ZIVO_PBS_PU_SEARCH_VALUE, p_app_params->p_value, n);
      zivo_pbs_put16(rec + ZIVO_PBS_PU_MAX_COUNT, p_app_params->max_count);
      zivo_pbs_put16(rec + ZIVO_PBS_PU_START_OFFSET, p_app_params->start_offset);
      zivo_pbs_put64(rec + ZIVO_PBS_PU_SELECTOR, p_app_params->selector);
      rec[ZIVO_PBS_PU_SELECTOR_OP] = p_app_params->selector_op;
    }
    zivo_sv_co_forward(ZIVO_SV_MODULE_PBS, ZIVO_SV_PBS_CO_PULL_REQ, rec, sizeof(rec));
  }
  bta_pbs_co_data_req(BTA_PBS_OPER_PULL_VCARD_LIST, (UINT16)(size / sizeof(tBTA_PBS_VCARDLIST)),
                      (UINT8 *)p_entry, size);
}

tBTA_PBS_CO_STATUS bta_pbs_co_getpbinfo(tBTA_PBS_OPER operation, const char *p_path,
                                        const tBTA_PBS_PULLPB_APP_PARAMS *p_app_params,
                                        UINT8 mask) {
  if (p_path == NULL)
    return BTA_PBS_CO_FAIL;
  UINT8 rec[ZIVO_PBS_PB_INFO_EVT_LEN];
  memset(rec, 0, sizeof(rec));
  rec[ZIVO_PBS_GI_OPER] = operation;
  bta_pbs_co_name(rec + ZIVO_PBS_GI_NAME, p_path);
  rec[ZIVO_PBS_GI_PB_SIZE] = (mask & BTA_PBS_PBINFO_PB_SIZE) != 0;
  if (p_app_params != NULL) {
    zivo_pbs_put64(rec + ZIVO_PBS_GI_SELECTOR, p_app_params->selector);
    rec[ZIVO_PBS_GI_SELECTOR_OP] = p_app_params->selector_op;
  }
  rec[ZIVO_PBS_GI_NEW_MISSED] = (mask & BTA_PBS_PBINFO_NEW_MISSED) != 0;
  rec[ZIVO_PBS_GI_PRI_VER] = (mask & BTA_PBS_PBINFO_PRI_VER) != 0;
  rec[ZIVO_PBS_GI_SEC_VER] = (mask & BTA_PBS_PBINFO_SEC_VER) != 0;
  rec[ZIVO_PBS_GI_DB_ID] = (mask & BTA_PBS_PBINFO_DB_ID) != 0;
  ++bta_pbs_co_serial;
  /* Nobody will answer a request that never reached the owner: it fails at once. */
  if (!zivo_sv_co_forward(ZIVO_SV_MODULE_PBS, ZIVO_SV_PBS_CO_PB_INFO_REQ, rec, sizeof(rec)))
    return BTA_PBS_CO_FAIL;
  return BTA_PBS_CO_OK;
}

tBTA_PBS_CO_STATUS bta_pbs_co_reset_newmissedcalls(void) {
  UINT8 rec[ZIVO_PBS_RESET_NMC_EVT_LEN];
  memset(rec, 0, sizeof(rec));
  zivo_sv_co_forward(ZIVO_SV_MODULE_PBS, ZIVO_SV_PBS_CO_RESET_NMC_REQ, rec, sizeof(rec));
  return BTA_PBS_CO_OK;
}

tBTA_PBS_CO_STATUS bta_pbs_co_close(int fd) {
  return BTA_PBS_CO_OK;
}
