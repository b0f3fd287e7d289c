// Link-level fakes of the stack's security functions that the device manager's security part
// calls: each records "Name args" in the call list and answers as the test sets.
#include <cstdio>
#include <string>

#include "bta_fakes.h"
#include "stack/gatt/gatt_api.h"

using btafake::g;

// Builds one text entry per faked call so a test can compare whole strings: the name, the first
// and last address bytes in hex, then up to two decimals. For address 11:22:33:44:55:66, result 0
// and PIN length 4, the entry is "PINCodeReply 1166 0 4". A null address gives 0000. The fakes
// that only answer a query or store a pointer add no entry.
static void SecLog(const std::string &name, const uint8_t *bd_addr, int a = -1, int b = -1) {
  char buf[96];
  int n = snprintf(buf, sizeof(buf), "%s %02x%02x", name.c_str(), bd_addr ? bd_addr[0] : 0,
                   bd_addr ? bd_addr[5] : 0);
  // A negative number means "absent" and leaves no trace, while 0 is printed.
  if (a >= 0)
    n += snprintf(buf + n, sizeof(buf) - n, " %d", a);
  if (b >= 0)
    snprintf(buf + n, sizeof(buf) - n, " %d", b);
  g.calls.push_back(buf);
}

BOOLEAN BTM_SecRegister(tBTM_APPL_INFO *p_cb_info) {
  // Keeps the caller's pointer, not a copy, so the structure must outlive its use through g.
  g.sec_appl = p_cb_info;
  return TRUE;
}
UINT32 *BTM_ReadTrustedMask(BD_ADDR) {
  return nullptr;
}
void BTM_PINCodeReply(BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, UINT8 *, UINT32 *) {
  SecLog("PINCodeReply", bd_addr, res, pin_len);
}
void BTM_DeviceAuthorized(BD_ADDR bd_addr, UINT8 res, UINT32 *mask) {
  // Only the first mask word is logged; with its top bit set it turns negative as an int and is
  // left out.
  SecLog("DeviceAuthorized", bd_addr, res, (int)mask[0]);
}
BOOLEAN BTM_SecIsAuthorizing(BD_ADDR bd_addr, UINT8 service_id) {
  auto it = g.authorizing.find(btafake::ToAddr(bd_addr));
  // True only for the one service id stored for this address; an address not in the map gives
  // false.
  return it != g.authorizing.end() && it->second == service_id;
}
void BTM_ConfirmReqReply(tBTM_STATUS res, BD_ADDR bd_addr) {
  SecLog("ConfirmReqReply", bd_addr, res);
}
void BTM_PasskeyReqReply(tBTM_STATUS res, BD_ADDR bd_addr, UINT32) {
  SecLog("PasskeyReqReply", bd_addr, res);
}
void BTM_BlePasskeyReply(BD_ADDR bd_addr, UINT8 res, UINT32) {
  SecLog("BlePasskeyReply", bd_addr, res);
}
void BTM_BleConfirmReply(BD_ADDR bd_addr, UINT8 res) {
  SecLog("BleConfirmReply", bd_addr, res);
}
void BTM_SecurityGrant(BD_ADDR bd_addr, UINT8 res) {
  SecLog("SecurityGrant", bd_addr, res);
}
BOOLEAN BTM_SecAddDevice(BD_ADDR bd_addr, DEV_CLASS, BD_NAME, UINT8 *, UINT32 *mask, LINK_KEY key,
                         UINT8 key_type, UINT8) {
  // A missing link key is logged as 255 in place of its type.
  SecLog("SecAddDevice", bd_addr, key ? key_type : 0xFF, (int)mask[0]);
  return g.add_ok;
}
BOOLEAN BTM_SecAddBleKey(BD_ADDR bd_addr, tBTM_LE_KEY_VALUE *, tBTM_LE_KEY_TYPE key_type) {
  SecLog("SecAddBleKey", bd_addr, key_type);
  return g.add_ok;
}
BOOLEAN BTM_SecAddBleDevice(BD_ADDR bd_addr, BD_NAME, UINT8 dev_type, tBLE_ADDR_TYPE addr_type) {
  SecLog("SecAddBleDevice", bd_addr, dev_type, addr_type);
  return g.add_ok;
}
tBTM_STATUS BTM_SecBond(BD_ADDR bd_addr, UINT8, UINT8 *, UINT32 *) {
  SecLog("SecBond", bd_addr);
  return g.bond_status;
}
tBTM_STATUS BTM_SecBondByTransport(BD_ADDR bd_addr, UINT8 transport, UINT8, UINT8 *, UINT32 *) {
  SecLog("SecBondByTransport", bd_addr, transport);
  return g.bond_status;
}
tBTM_STATUS BTM_SecBondCancel(BD_ADDR bd_addr) {
  SecLog("SecBondCancel", bd_addr);
  return g.bond_cancel_status;
}
tBTM_STATUS BTM_SetEncryption(BD_ADDR bd_addr, UINT8 transport, tBTM_SEC_CBACK *, void *p_ref) {
  // The reference is read as a single byte, and a null one is left out of the entry. The callback
  // is neither kept nor run, so this fake reports no completion.
  SecLog("SetEncryption", bd_addr, transport, p_ref ? *(UINT8 *)p_ref : -1);
  return BTM_CMD_STARTED;
}
void GATT_ConfigServiceChangeCCC(BD_ADDR bd_addr, BOOLEAN enable, tBT_TRANSPORT transport) {
  SecLog("ConfigServiceChangeCCC", bd_addr, enable, transport);
}
