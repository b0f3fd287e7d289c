/* GAP's classic operations over the device manager (modes, security, bonding, inquiry with its
 * result walk, remote name, find address by name, class of device), GAP's start-up and its
 * trace level. Results of the device manager become GAP result codes; its completions become
 * GAP events through the request blocks. Stack task only. */
#include <string.h>

#include "stack/gap/gap_int.h"

// Passes GAP calls on to the device manager and turns most of its status codes into GAP results.
// Inquiries and name requests take a request block from gap_cb, store the caller's callbacks in it
// and keep it only if the device manager reports the command as started. The search by name has a
// single block of its own, and the walk over inquiry results keeps its position in
// gap_cb.cur_inqptr. GAP_Init must run before the rest, as it clears gap_cb and fills in the
// completion callbacks that the request blocks use.
UINT8 gap_trace_level = 0;

/* The shortest and longest inquiry, in units of 1.28 s. */
#define GAP_MIN_INQUIRY_LEN 1
// 48 units are 61.44 s.
#define GAP_MAX_INQUIRY_LENGTH 48

UINT16 GAP_SetDiscoverableMode(UINT16 mode, UINT16 duration, UINT16 interval) {
  return gap_convert_btm_status(BTM_SetDiscoverability(mode, duration, interval));
}

UINT16 GAP_ReadDiscoverableMode(UINT16 *duration, UINT16 *interval) {
  // The return value is the device manager's mode, not a GAP result code, so it is not converted.
  return BTM_ReadDiscoverability(duration, interval);
}

UINT16 GAP_SetConnectableMode(UINT16 mode, UINT16 duration, UINT16 interval) {
  return gap_convert_btm_status(BTM_SetConnectability(mode, duration, interval));
}

UINT16 GAP_ReadConnectableMode(UINT16 *duration, UINT16 *interval) {
  return BTM_ReadConnectability(duration, interval);
}

UINT16 GAP_SetPairableMode(UINT16 mode, BOOLEAN connect_only_paired) {
  if (mode == 1) {
    // Connectability is set first, and pairing is switched on only if that worked; a failure
    // leaves the pairable mode unchanged. Switching pairing off does not touch connectability.
    UINT16 status = gap_convert_btm_status(BTM_SetConnectability(0x0101, 0, 0));
    if (status == GAP_SUCCESS)
      BTM_SetPairableMode(TRUE, connect_only_paired);
    return status;
  }
  if (mode == 0) {
    BTM_SetPairableMode(FALSE, connect_only_paired);
    return GAP_SUCCESS;
  }
  GAP_TRACE_ERROR("GAP_SetPairableMode: illegal mode %d", mode);
  return GAP_ERR_ILL_MODE;
}

void GAP_SetSecurityMode(UINT8 sec_mode) {
  BTM_SetSecurityMode(sec_mode);
}

BOOLEAN GAP_SecRegister(tBTM_APPL_INFO *p_cb_info) {
  return BTM_SecRegister(p_cb_info);
}

tBTM_STATUS GAP_Bond(BD_ADDR bd_addr, UINT8 pin_len, UINT8 *p_pin, UINT32 trusted_mask[]) {
  // The device manager's own status is returned here, so callers must compare it with BTM codes
  // and not with GAP ones.
  return BTM_SecBond(bd_addr, pin_len, p_pin, trusted_mask);
}

void GAP_PinRsp(BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, UINT8 *p_pin, UINT32 trusted_mask[]) {
  BTM_PINCodeReply(bd_addr, res, pin_len, p_pin, trusted_mask);
}

void GAP_AuthorizeRsp(BD_ADDR bd_addr, UINT8 res, UINT32 trusted_mask[]) {
  BTM_DeviceAuthorized(bd_addr, res, trusted_mask);
}

// Both limits are allowed values: durations of 1 and 48 pass, 0 and 49 give GAP_ERR_ILL_INQ_TIME.
// The mode is checked first, so it decides the code when both are wrong.
static UINT16 gap_check_inq_mode(const tGAP_INQ_PARMS *p_inq_parms) {
  if (p_inq_parms->mode != BTM_GENERAL_INQUIRY && p_inq_parms->mode != BTM_LIMITED_INQUIRY)
    return GAP_ERR_ILL_MODE;
  if (p_inq_parms->duration < GAP_MIN_INQUIRY_LEN || p_inq_parms->duration > GAP_MAX_INQUIRY_LENGTH)
    return GAP_ERR_ILL_INQ_TIME;
  return GAP_SUCCESS;
}

UINT16 GAP_StartInquiry(tGAP_INQ_PARMS *p_inq_parms, tGAP_CALLBACK *p_results_cb,
                        tGAP_CALLBACK *p_cmpl_cb) {
  UINT16 status = gap_check_inq_mode(p_inq_parms);
  if (status != GAP_SUCCESS)
    return status;
  tGAP_INFO *p_cb = gap_allocate_cb();
  if (p_cb == NULL)
    return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_cback = p_cmpl_cb;
  p_cb->gap_inq_rslt_cback = p_results_cb;
  p_cb->event = GAP_EVT_INQUIRY_COMPLETE;
  // The block's index picks its completion callback, which ties the completion to this request.
  status = gap_convert_btm_status(
      BTM_StartInquiry(p_inq_parms, gap_inq_results_cb, gap_cb.btm_cback[p_cb->index]));
  // Any result other than GAP_CMD_INITIATED means that nothing was started, so the block is given
  // back at once. There are only GAP_MAX_BLOCKS of them.
  if (status != GAP_CMD_INITIATED)
    gap_free_cb(p_cb);
  return status;
}

UINT16 GAP_StartPeriodicInquiry(tGAP_INQ_PARMS *p_inq_parms, UINT16 min_time, UINT16 max_time,
                                tGAP_CALLBACK *p_results_cb) {
  UINT16 status = gap_check_inq_mode(p_inq_parms);
  if (status != GAP_SUCCESS)
    return status;
  // The times must rise strictly: duration, then min_time, then max_time. As the duration is at
  // least 1, the smallest set accepted is 1, 2, 3; a duration of 5 with a min_time of 5 is
  // refused.
  if (p_inq_parms->duration >= min_time || min_time == 0xFFFF || min_time >= max_time ||
      max_time < 3)
    return GAP_ERR_ILL_INQ_TIME;
  tGAP_INFO *p_cb = gap_allocate_cb();
  if (p_cb == NULL)
    return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_inq_rslt_cback = p_results_cb;
  p_cb->event = GAP_EVT_INQUIRY_COMPLETE;
  status = gap_convert_btm_status(
      BTM_SetPeriodicInquiryMode(p_inq_parms, max_time, min_time, gap_inq_results_cb));
  if (status != GAP_CMD_INITIATED)
    gap_free_cb(p_cb);
  return status;
}

/* After a successful cancel the inquiry's request block is freed. */
static UINT16 gap_free_inquiry_block(UINT16 status) {
  if (status != GAP_SUCCESS)
    return status;
  for (int i = 0; i < GAP_MAX_BLOCKS; i++) {
    // Normal and periodic inquiries mark their blocks with the same event, so one search serves
    // both cancels. If the cancel worked but no such block is in use, the result is
    // GAP_ERR_NO_CTRL_BLK.
    if (gap_cb.blk[i].in_use && gap_cb.blk[i].event == GAP_EVT_INQUIRY_COMPLETE) {
      gap_free_cb(&gap_cb.blk[i]);
      return GAP_SUCCESS;
    }
  }
  return GAP_ERR_NO_CTRL_BLK;
}

UINT16 GAP_CancelInquiry(void) {
  return gap_free_inquiry_block(gap_convert_btm_status(BTM_CancelInquiry()));
}

UINT16 GAP_CancelPeriodicInquiry(void) {
  return gap_free_inquiry_block(gap_convert_btm_status(BTM_CancelPeriodicInquiry()));
}

static UINT16 gap_copy_inq_result(tBTM_INQ_INFO *p_info, tGAP_INQ_RESULTS *p_results) {
  // The position is stored even when it is NULL. After the end of the walk,
  // GAP_GetNextInquiryResult therefore starts again at the first entry, and the caller has zeroed
  // results with GAP_EOINQDB.
  gap_cb.cur_inqptr = p_info;
  if (p_info == NULL) {
    memset(p_results, 0, sizeof(*p_results));
    return GAP_EOINQDB;
  }
  *p_results = p_info->results;
  return GAP_SUCCESS;
}

UINT16 GAP_GetFirstInquiryResult(tGAP_INQ_RESULTS *p_results) {
  return gap_copy_inq_result(BTM_InqDbFirst(), p_results);
}

UINT16 GAP_GetNextInquiryResult(tGAP_INQ_RESULTS *p_results) {
  tBTM_INQ_INFO *p_next =
      gap_cb.cur_inqptr != NULL ? BTM_InqDbNext(gap_cb.cur_inqptr) : BTM_InqDbFirst();
  return gap_copy_inq_result(p_next, p_results);
}

UINT16 GAP_ReadLocalDeviceInfo(UINT8 *, BD_ADDR *, void *, void *) {
  return GAP_EVT_NOT_SUPPORTED;
}

UINT16 GAP_GetRemoteDeviceName(BD_ADDR addr, tGAP_CALLBACK *callback) {
  tGAP_INFO *p_cb = gap_allocate_cb();
  if (p_cb == NULL)
    return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_cback = callback;
  p_cb->event = GAP_EVT_REM_NAME_COMPLETE;
  UINT16 status = gap_convert_btm_status(
      BTM_ReadRemoteDeviceName(addr, gap_cb.btm_cback[p_cb->index], BT_TRANSPORT_BR_EDR));
  // The block stays in use only while a name request is really running.
  if (status != GAP_CMD_INITIATED)
    gap_free_cb(p_cb);
  return status;
}

/* Runs an inquiry, then reads the names of the devices found one by one until one begins
 * with the wanted name; the callback gets the outcome. */
UINT16 GAP_FindAddrByName(const char *p_devname, tGAP_INQ_PARMS *p_inq_parms,
                          tGAP_CALLBACK *p_addr_cb, BD_ADDR) {
  tGAP_FINDADDR_CB *p_fa = &gap_cb.findaddr_cb;
  // One search at a time: the wanted name, the callback and the position all live in this single
  // block.
  if (p_fa->in_use)
    return GAP_ERR_BUSY;
  p_fa->p_cback = p_addr_cb;
  p_fa->p_cur_inq = NULL;
  memset(&p_fa->results, 0, sizeof(p_fa->results));
  if (p_devname != NULL)
    strncpy(p_fa->results.devname, p_devname, GAP_MAX_FINDADDR_NAME_LEN);
  // strncpy adds no NUL when the name fills the whole length, so the end is set here. A longer
  // name is cut off, and a NULL name leaves the string empty.
  p_fa->results.devname[GAP_MAX_FINDADDR_NAME_LEN] = '\0';
  UINT16 status = gap_convert_btm_status(BTM_StartInquiry(p_inq_parms, NULL, gap_find_addr_inq_cb));
  // The block is marked busy only once the inquiry has started, so a failed start can be tried
  // again at once.
  if (status == GAP_CMD_INITIATED)
    p_fa->in_use = TRUE;
  return status;
}

/* The local class of device split into service bits, major and minor class. */
static void gap_split_cod(const UINT8 *dev_class, tGAP_COD *p_cod) {
  // The middle byte is shared: its top three bits belong to the service, the lower five to the
  // major class. The bytes 0x12, 0x25, 0x0B give service 0x1220, major 0x05 and minor 0x08, as the
  // lowest two bits of the last byte are dropped.
  p_cod->service = (UINT16)((dev_class[0] << 8) | (dev_class[1] & 0xE0));
  p_cod->major = (UINT8)(dev_class[1] & 0x1F);
  p_cod->minor = (UINT8)(dev_class[2] & 0xFC);
}

UINT16 GAP_ReadDeviceClass(tGAP_COD *p_cod) {
  gap_split_cod(BTM_ReadDeviceClass(), p_cod);
  return GAP_SUCCESS;
}

UINT16 GAP_SetDeviceClass(tGAP_COD *p_cod, UINT8 cmd) {
  tGAP_COD cur;
  gap_split_cod(BTM_ReadDeviceClass(), &cur);
  // Each command changes a copy of the current class, so parts it does not name stay. With a
  // current service of 0x1220 and 0x4000 given, GAP_SET_COD_ALL adds bits and yields 0x5220, while
  // GAP_INIT_COD replaces them and yields 0x4000. The set and clear commands for service bits also
  // mask the caller's own p_cod->service.
  switch (cmd) {
    case GAP_SET_COD_MAJOR_MINOR:
      cur.major = (UINT8)(p_cod->major & 0x1F);
      cur.minor = (UINT8)(p_cod->minor & 0xFC);
      break;
    case GAP_SET_COD_SERVICE_CLASS:
      p_cod->service &= 0xFFE0;
      cur.service |= p_cod->service;
      break;
    case GAP_CLR_COD_SERVICE_CLASS:
      p_cod->service &= 0xFFE0;
      cur.service &= (UINT16)~p_cod->service;
      break;
    case GAP_SET_COD_ALL:
      cur.major = (UINT8)(p_cod->major & 0x1F);
      cur.minor = (UINT8)(p_cod->minor & 0xFC);
      p_cod->service &= 0xFFE0;
      cur.service |= p_cod->service;
      break;
    case GAP_INIT_COD:
      cur.major = (UINT8)(p_cod->major & 0x1F);
      cur.minor = (UINT8)(p_cod->minor & 0xFC);
      cur.service = (UINT16)(p_cod->service & 0xFFE0);
      break;
    default:
      // An unknown command returns before anything is written to the device.
      return GAP_ERR_ILL_PARM;
  }
  DEV_CLASS dev_class;
  dev_class[0] = (UINT8)(cur.service >> 8);
  // Puts the shared byte together again: service 0x1220 and major 0x05 give 0x25.
  dev_class[1] = (UINT8)((cur.service & 0xE0) | cur.major);
  dev_class[2] = cur.minor;
  return gap_convert_btm_status(BTM_SetDeviceClass(dev_class));
}

UINT8 GAP_SetTraceLevel(UINT8 new_level) {
  // 0xFF only asks for the current level and leaves it unchanged.
  if (new_level != 0xFF)
    gap_trace_level = new_level;
  return gap_trace_level;
}

void GAP_Init(void) {
  // Clearing comes first, or it would wipe the callbacks set next. It also drops requests in
  // progress, a running name search and the result position.
  memset(&gap_cb, 0, sizeof(gap_cb));
  // The place in this table must match the index of the request block that the callback serves.
  gap_cb.btm_cback[0] = gap_btm_cback0;
  gap_cb.btm_cback[1] = gap_btm_cback1;
  // Replaces a level set earlier through GAP_SetTraceLevel.
  gap_trace_level = BT_TRACE_LEVEL_DEBUG;
  gap_conn_init();
  gap_attr_db_init();
}
