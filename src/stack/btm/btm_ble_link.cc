/* LE links in the device manager: the LE connection complete events and the device record of a
 * new link, queries about LE links and devices, data signing, the PHY operations, connection
 * and scan parameters, the data length and the local random address. */
#include <string.h>

#include "crypto/aes_cmac.h"
#include "gki/gki.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

// With the most significant byte first, the top two bits of x[0] tell the kind of random address.
// Binary 01 marks a resolvable private one: 0x5A & 0xC0 is 0x40 and passes, 0xC5 & 0xC0 is 0xC0
// and does not.
#define BTM_BLE_IS_RPA(x) (((x)[0] & 0xC0) == 0x40)
#define BTM_BLE_CMAC_TLEN 8
#define BTM_BLE_DATA_LEN_MIN 27
#define BTM_BLE_DATA_LEN_MAX 251
// In microseconds, for the longest packet at 1 Mb/s: 251 payload bytes and 14 of overhead make 265
// bytes, or 2120 bits.
#define BTM_BLE_DATA_TX_TIME 2120

/* ---- Connection complete ---- */

/* The fields of an LE (Enhanced) Connection Complete, addresses most significant byte first. */
typedef struct {
  UINT8 status;
  UINT16 handle;
  UINT8 role;
  UINT8 addr_type;
  UINT8 peer_addr_type; /* as received: bit 0x02 when the controller resolved the peer */
  // Starts as the address in the event and may be replaced by the address the device record is
  // kept under, so read it again after resolution.
  BD_ADDR bda;
  BD_ADDR local_rpa;
  BD_ADDR peer_rpa;
  // In units of 1.25 ms, so 24 is 30 ms; the timeout below counts in 10 ms.
  UINT16 interval;
  UINT16 latency;
  UINT16 timeout;
  BOOLEAN enhanced;
} tBTM_BLE_CONN_CMPL;

// Each STREAM_TO macro moves p forward, so the reads must keep the order of the event. The two
// private addresses sit in the middle of the enhanced form alone; reading them in the plain form
// would shift interval, latency and timeout by twelve bytes. Without them they stay zero from the
// memset.
static void btm_ble_parse_conn_cmpl(UINT8 *p, BOOLEAN enhanced, tBTM_BLE_CONN_CMPL *c) {
  memset(c, 0, sizeof(*c));
  c->enhanced = enhanced;
  STREAM_TO_UINT8(c->status, p);
  STREAM_TO_UINT16(c->handle, p);
  // A connection handle has 12 bits; the upper four are cleared so that later comparisons and
  // lookups see the bare handle.
  c->handle &= 0x0FFF;
  STREAM_TO_UINT8(c->role, p);
  STREAM_TO_UINT8(c->addr_type, p);
  c->peer_addr_type = c->addr_type;
  STREAM_TO_BDADDR(c->bda, p);
  if (enhanced) {
    STREAM_TO_BDADDR(c->local_rpa, p);
    STREAM_TO_BDADDR(c->peer_rpa, p);
  }
  STREAM_TO_UINT16(c->interval, p);
  STREAM_TO_UINT16(c->latency, p);
  STREAM_TO_UINT16(c->timeout, p);
}

/* The record is updated first, then L2CAP hears of the link. */
static void btm_ble_link_up(tBTM_BLE_CONN_CMPL *c, BOOLEAN matched) {
  btm_ble_connected(c->bda, c->handle, 0, c->role, c->addr_type, matched);
  l2cble_conn_comp(c->handle, c->role, c->bda, c->addr_type, c->interval, c->latency, c->timeout);
  // The private addresses are refreshed last because they belong to the link and record that the
  // two calls above set up. The peer's is taken only if the controller resolved it, which the type
  // as received still shows even where addr_type has been rewritten.
  if (c->enhanced) {
    btm_ble_refresh_local_rpa(c->bda, c->local_rpa);
    if (c->peer_addr_type & 0x02)
      btm_ble_refresh_peer_rpa(c->bda, c->peer_rpa, TRUE);
  }
}

// Called with the result of the address resolution: p_rec is the record whose key fits the
// address, or NULL, and p_data is the parsed event. Either way the link is brought up, under the
// known device's address on a match and under the private address otherwise.
static void btm_ble_resolve_random_addr_on_conn_cmpl(void *p_rec, void *p_data) {
  tBTM_BLE_CONN_CMPL *c = (tBTM_BLE_CONN_CMPL *)p_data;
  tBTM_SEC_DEV_REC *match_rec = (tBTM_SEC_DEV_REC *)p_rec;
  BOOLEAN matched = FALSE;
  if (match_rec) {
    BTM_TRACE_ERROR("Random match");
    matched = TRUE;
    // The private address has to be saved before c->bda is overwritten with the record's address.
    // Type 1 records that the link runs on cur_rand_addr; passing matched as TRUE keeps
    // btm_ble_connected from setting it back to 0.
    bdcpy(match_rec->ble.cur_rand_addr, c->bda);
    match_rec->ble.active_addr_type = 1;
    bdcpy(c->bda, match_rec->bd_addr);
  } else {
    BTM_TRACE_ERROR("Random unmatch");
  }
  btm_ble_link_up(c, matched);
}

// Entry for both forms of the event. A success is first looked up as an identity address; failing
// that, a resolvable address that connected to us as slave goes through resolution, and other
// cases bring the link up directly. A failure cleans up the state of whichever procedure ended.
void btm_ble_conn_complete(UINT8 *p, UINT16 evt_len, BOOLEAN enhanced) {
  tBTM_BLE_CONN_CMPL c;
  btm_ble_parse_conn_cmpl(p, enhanced, &c);
  BTM_TRACE_DEBUG("btm_ble_conn_complete status 0x%02x handle 0x%04x enhanced %d", c.status,
                  c.handle, enhanced);
  /* A connection on a handle another link holds cannot be told apart from it: the new one is
   * taken as failed and the handle is disconnected, which ends the holder. */
  if (c.status == HCI_SUCCESS && l2c_link_end_held_handle(c.handle, c.bda, BT_TRANSPORT_LE)) {
    BTM_TRACE_WARNING("LE Connection Complete on handle 0x%x held by a link: failed", c.handle);
    // Rewriting the status sends the event through the failure branch below, so no record or L2CAP
    // link is set up for it.
    c.status = HCI_ERR_UNSPECIFIED;
  }
  if (c.status != HCI_SUCCESS) {
    // This status ends our own directed advertising, not an attempt to initiate, so the
    // initiator's connection state is left alone and the resolving list is released for
    // advertising. Other failures return the initiator to idle.
    if (c.status == HCI_ERR_DIRECTED_ADVERTISING_TIMEOUT) {
      btm_ble_disable_resolving_list(BTM_BLE_RL_ADV, TRUE);
    } else {
      btm_ble_set_conn_st(BTM_BLE_CONN_IDLE);
      btm_ble_disable_resolving_list(BTM_BLE_RL_INITIATE, TRUE);
    }
    // 0xFF stands for no role, as no link came up; btm_ble_create_ll_conn_complete passes the same
    // value.
    c.role = 0xFF;
  } else {
    BOOLEAN matched = btm_identity_addr_to_random_pseudo(c.bda, &c.addr_type, TRUE);
    if (!matched && c.role == HCI_ROLE_SLAVE && BTM_BLE_IS_RPA(c.bda)) {
      c.role = HCI_ROLE_SLAVE;
      btm_ble_resolve_random_addr(c.bda, btm_ble_resolve_random_addr_on_conn_cmpl, &c);
    } else {
      btm_ble_link_up(&c, matched);
    }
  }
  btm_ble_update_mode_operation(c.role, c.bda, c.status);
}

// Ties the handle to the device record, allocating one for an unknown address. If none can be
// allocated it returns without recording anything. The caller passes addr_matched as TRUE when bda
// has already been mapped to a known device, so that the private address in use is not
// overwritten.
void btm_ble_connected(UINT8 *bda, UINT16 handle, UINT8 enc_mode, UINT8 role,
                       tBLE_ADDR_TYPE addr_type, BOOLEAN addr_matched) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bda);
  BTM_TRACE_EVENT("btm_ble_connected");
  if (p_dev_rec) {
    // The running count serves as a time stamp: a larger value means a more recently used record.
    p_dev_rec->timestamp = btm_cb.dev_rec_count++;
  } else {
    p_dev_rec = btm_sec_alloc_dev(bda);
    if (p_dev_rec == NULL)
      return;
  }
  // The bit is added rather than assigned, so a device already known over BR/EDR becomes dual
  // mode.
  p_dev_rec->device_type |= BT_DEVICE_TYPE_BLE;
  p_dev_rec->ble_hci_handle = handle;
  p_dev_rec->ble.ble_addr_type = addr_type;
  bdcpy(p_dev_rec->ble.pseudo_addr, bda);
  if (role == HCI_ROLE_MASTER)
    p_dev_rec->role_master = TRUE;
  // Without a match the link runs on bda itself, so active_addr_type drops any earlier private
  // address, and a random bda is remembered as the current one.
  if (!addr_matched) {
    p_dev_rec->ble.active_addr_type = 0;
    if (addr_type == BLE_ADDR_RANDOM)
      bdcpy(p_dev_rec->ble.cur_rand_addr, bda);
  }
  btm_cb.ble_ctr_cb.inq_var.directed_conn = BTM_BLE_CONN_UNDIRECTED;
}

// Handles the status of the request to connect. On success the outcome is still to come in the
// connection complete event, so nothing changes yet; on failure the connection state is set back
// to idle here, with no role and no address to report.
void btm_ble_create_ll_conn_complete(UINT8 status) {
  if (status == HCI_SUCCESS)
    return;
  btm_ble_set_conn_st(BTM_BLE_CONN_IDLE);
  btm_ble_update_mode_operation(0xFF, NULL, status);
}

/* ---- Queries ---- */

static tACL_CONN *btm_le_acl(const BD_ADDR bda) {
  return btm_bda_to_acl(bda, BT_TRANSPORT_LE);
}

// Gives the local address the link was made with. Without an LE link both outputs are left
// untouched and the caller gets no return value to tell, so it should set them beforehand.
void BTM_ReadConnectionAddr(BD_ADDR remote_bda, BD_ADDR local_conn_addr,
                            tBLE_ADDR_TYPE *p_addr_type) {
  tACL_CONN *p_acl = btm_le_acl(remote_bda);
  if (p_acl == NULL) {
    BTM_TRACE_ERROR("No connection exist!");
    return;
  }
  bdcpy(local_conn_addr, p_acl->conn_addr);
  *p_addr_type = p_acl->conn_addr_type;
}

// Gives the address the peer uses on the link, which can differ from the pseudo address it is
// looked up by. The outputs are written only when the result is TRUE.
BOOLEAN BTM_ReadRemoteConnectionAddr(BD_ADDR pseudo_addr, BD_ADDR conn_addr,
                                     tBLE_ADDR_TYPE *p_addr_type) {
  tACL_CONN *p_acl = btm_le_acl(pseudo_addr);
  if (p_acl == NULL) {
    BTM_TRACE_ERROR("BTM_ReadRemoteConnectionAddr can not find connection with matching address");
    return FALSE;
  }
  bdcpy(conn_addr, p_acl->active_remote_addr);
  *p_addr_type = p_acl->active_remote_addr_type;
  return TRUE;
}

BOOLEAN BTM_IsBleConnection(UINT16 conn_handle) {
  // An index of MAX_L2CAP_LINKS or more means that no link has this handle; it must be ruled out
  // before acl_db is indexed.
  UINT8 xx = btm_handle_to_acl_index(conn_handle);
  if (xx >= MAX_L2CAP_LINKS)
    return FALSE;
  return btm_cb.acl_db[xx].transport == BT_TRANSPORT_LE;
}

// Sources rank in this order: an inquiry result wins and, if there is a record, is also written
// into it. With a record alone, the answer depends on which address matched: both addresses give
// the stored type, the pseudo address alone gives LE, and neither gives BR/EDR with a public
// address. With no source at all the answer is BR/EDR and public.
void BTM_ReadDevInfo(BD_ADDR remote_bda, UINT8 *p_dev_type, UINT8 *p_addr_type) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(remote_bda);
  tBTM_INQ_INFO *p_inq_info = BTM_InqDbRead(remote_bda);
  *p_addr_type = BLE_ADDR_PUBLIC;
  if (p_dev_rec == NULL) {
    *p_dev_type = BT_DEVICE_TYPE_BREDR;
    if (p_inq_info) {
      *p_dev_type = p_inq_info->results.device_type;
      *p_addr_type = p_inq_info->results.ble_addr_type;
    }
  } else if (p_inq_info) {
    p_dev_rec->device_type = p_inq_info->results.device_type;
    p_dev_rec->ble.ble_addr_type = p_inq_info->results.ble_addr_type;
    *p_dev_type = p_dev_rec->device_type;
    *p_addr_type = p_dev_rec->ble.ble_addr_type;
  } else if (memcmp(p_dev_rec->bd_addr, remote_bda, BD_ADDR_LEN) == 0 &&
             memcmp(p_dev_rec->ble.pseudo_addr, remote_bda, BD_ADDR_LEN) == 0) {
    *p_dev_type = p_dev_rec->device_type;
    *p_addr_type = p_dev_rec->ble.ble_addr_type;
  } else if (memcmp(p_dev_rec->ble.pseudo_addr, remote_bda, BD_ADDR_LEN) == 0) {
    *p_dev_type = BT_DEVICE_TYPE_BLE;
    *p_addr_type = p_dev_rec->ble.ble_addr_type;
  } else {
    *p_dev_type = BT_DEVICE_TYPE_BREDR;
    *p_addr_type = BLE_ADDR_PUBLIC;
  }
  BTM_TRACE_DEBUG("btm_find_dev_type - device_type = %d addr_type = %d", *p_dev_type, *p_addr_type);
}

// A link that is already up decides, BR/EDR before LE. With none, the device type must be exactly
// LE: a dual mode device carries the BR/EDR bit too, fails the comparison and gets BR/EDR.
BOOLEAN BTM_UseLeLink(BD_ADDR bd_addr) {
  if (btm_bda_to_acl(bd_addr, BT_TRANSPORT_BR_EDR) != NULL)
    return FALSE;
  if (btm_le_acl(bd_addr) != NULL)
    return TRUE;
  UINT8 dev_type, addr_type;
  BTM_ReadDevInfo(bd_addr, &dev_type, &addr_type);
  return dev_type == BT_DEVICE_TYPE_BLE;
}

/* ---- Signing ---- */

BOOLEAN BTM_BleDataSignature(BD_ADDR bd_addr, UINT8 *p_text, UINT16 len, BLE_SIGNATURE signature) {
  // The signature is 12 bytes: the sign counter, least significant byte first, then an 8-byte MAC
  // over the text followed by that same counter. With counter 5 it starts 05 00 00 00.
  tBTM_SEC_DEV_REC *p_rec = btm_find_dev(bd_addr);
  if (p_rec == NULL) {
    BTM_TRACE_ERROR("data signing can not be done from unknow device");
    return FALSE;
  }
  // The sum is checked in 32 bits because the buffer size and the MAC length are 16-bit values:
  // 65531 bytes of text still fit, while 65532 would wrap to a length of 0.
  if ((UINT32)len + 4 > 0xFFFF)
    return FALSE;
  UINT8 *p_buf = (UINT8 *)GKI_getbuf((UINT16)(len + 4));
  if (p_buf == NULL)
    return FALSE;
  UINT8 *pp = p_buf;
  if (p_text && len)
    memcpy(pp, p_text, len);
  pp += len;
  UINT32_TO_STREAM(pp, p_rec->ble.keys.local_counter);
  UINT8 *p_mac = signature;
  // The macro advances p_mac by four, so AES_CMAC below writes its 8 bytes right behind the
  // counter.
  UINT32_TO_STREAM(p_mac, p_rec->ble.keys.local_counter);
  BOOLEAN ret = AES_CMAC(p_rec->ble.keys.lcsrk, p_buf, (UINT16)(len + 4), BTM_BLE_CMAC_TLEN, p_mac);
  // The counter moves on only after a signature was made, so the next one uses a fresh value and a
  // failed attempt uses none up.
  if (ret)
    btm_ble_increment_sign_ctr(bd_addr, TRUE);
  GKI_freebuf(p_buf);
  return ret;
}

/* A verified signature moves the stored counter past the one it carried, so that the same
 * signed PDU is not accepted a second time. The last counter value cannot be moved past: taking
 * it would wrap the expected counter to 0 and let every older signed PDU be replayed, so the
 * peer's signing key is spent there. The key with its new counter goes to the application to be
 * stored with the bond: a bond reloaded with the counter of its pairing would take every signed
 * PDU captured since again. */
BOOLEAN BTM_BleVerifySignature(BD_ADDR bd_addr, UINT8 *p_orig, UINT16 len, UINT32 counter,
                               UINT8 *p_comp) {
  // The MAC is computed over p_orig exactly as given. Since signing covers the text and its
  // counter, p_orig and len must include the four counter bytes too.
  tBTM_SEC_DEV_REC *p_rec = btm_find_dev(bd_addr);
  if (p_rec == NULL || !(p_rec->ble.key_type & BTM_LE_KEY_PCSRK)) {
    BTM_TRACE_ERROR("can not verify signature for unknown device");
    return FALSE;
  }
  // The stored counter is the lowest value still accepted; gaps are allowed. If it is 7, a PDU
  // with 9 passes and stores 10, after which 7, 8 and 9 are refused.
  if (counter < p_rec->ble.keys.counter || counter == 0xFFFFFFFF) {
    BTM_TRACE_ERROR("signature received with out dated sign counter");
    return FALSE;
  }
  if (p_orig == NULL || p_comp == NULL) {
    BTM_TRACE_ERROR("No signature to verify");
    return FALSE;
  }
  UINT8 p_mac[BTM_BLE_CMAC_TLEN];
  if (!AES_CMAC(p_rec->ble.keys.pcsrk, p_orig, len, BTM_BLE_CMAC_TLEN, p_mac))
    return FALSE;
  if (memcmp(p_mac, p_comp, BTM_BLE_CMAC_TLEN) != 0)
    return FALSE;
  // Reached only once the MAC has matched, so a PDU that fails verification cannot move the
  // counter.
  p_rec->ble.keys.counter = counter + 1;
  if (btm_cb.api.p_le_callback != NULL) {
    tBTM_LE_KEY_VALUE key;
    memset(&key, 0, sizeof(key));
    key.pcsrk_key.counter = p_rec->ble.keys.counter;
    memcpy(key.pcsrk_key.csrk, p_rec->ble.keys.pcsrk, BT_OCTET16_LEN);
    key.pcsrk_key.sec_level = p_rec->ble.keys.srk_sec_level;
    tBTM_LE_EVT_DATA cb_data;
    memset(&cb_data, 0, sizeof(cb_data));
    cb_data.key.key_type = BTM_LE_KEY_PCSRK;
    cb_data.key.p_key_value = &key;
    // key and cb_data live on this stack frame, so the callback must copy what it keeps. The key
    // copy is wiped as soon as it returns.
    btm_cb.api.p_le_callback(BTM_LE_KEY_EVT, p_rec->bd_addr, &cb_data);
    memset(&key, 0, sizeof(key));
  }
  return TRUE;
}

// is_local picks the counter: TRUE for the one our signatures carry, FALSE for the one expected
// next from the peer.
void btm_ble_increment_sign_ctr(BD_ADDR bd_addr, BOOLEAN is_local) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL)
    return;
  if (is_local)
    p_dev_rec->ble.keys.local_counter++;
  else
    p_dev_rec->ble.keys.counter++;
}

/* ---- PHY ---- */

#define BTM_LE_2M_SUPPORTED(f) (((f)[1] & 0x01) != 0)
// The argument is the LE feature mask, lowest byte first: byte 1 mask 0x08 is feature bit 11, and
// byte 0 mask 0x20 below is bit 5.
#define BTM_LE_CODED_SUPPORTED(f) (((f)[1] & 0x08) != 0)
#define BTM_LE_DATA_LEN_EXT_SUPPORTED(f) (((f)[0] & 0x20) != 0)

void BTM_BleRegPhyCback(tBTM_BLE_PHY_CBACK *p_cback) {
  if (btm_cb.devcb.p_ble_phy_cback)
    BTM_TRACE_WARNING("Callback already registered, overwrite it");
  btm_cb.devcb.p_ble_phy_cback = p_cback;
}

void BTM_BleRegCback(tBTM_BLE_CBACK *p_cback) {
  if (btm_cb.devcb.p_ble_cback)
    BTM_TRACE_WARNING("Callback already registered, overwrite it");
  btm_cb.devcb.p_ble_cback = p_cback;
}

tBTM_STATUS BTM_BleReadPhy(BD_ADDR remote_bda) {
  tACL_CONN *p_acl = btm_le_acl(remote_bda);
  if (p_acl == NULL)
    return BTM_UNKNOWN_ADDR;
  // BTM_CMD_STARTED means just that the command went out; the PHYs arrive later through the
  // callback set with BTM_BleRegPhyCback.
  return btsnd_hcic_ble_read_phy(p_acl->hci_handle) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_BleSetDefaultPhy(UINT8 all_phys, UINT8 tx_phy, UINT8 rx_phy) {
  if (!BTM_LE_2M_SUPPORTED(btm_cb.devcb.local_le_features))
    return BTM_MODE_UNSUPPORTED;
  // all_phys has two flags, one each for having no transmit and no receive preference; the PHY
  // masks have three, for 1M, 2M and Coded. A tx_phy of 0x08 is therefore refused.
  if ((all_phys & ~0x03) || (tx_phy & ~0x07) || (rx_phy & ~0x07))
    return BTM_ILLEGAL_VALUE;
  return btsnd_hcic_ble_set_default_phy(all_phys, tx_phy, rx_phy) ? BTM_CMD_STARTED
                                                                  : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_BleSetPhy(BD_ADDR remote_bda, UINT8 all_phys, UINT8 tx_phy, UINT8 rx_phy,
                          UINT16 phy_opt) {
  UINT8 *f = btm_cb.devcb.local_le_features;
  // phy_opt asks for a coding on the Coded PHY, so a value other than 0 makes sense only where the
  // controller supports that PHY.
  if (!BTM_LE_2M_SUPPORTED(f) || (phy_opt != 0 && !BTM_LE_CODED_SUPPORTED(f)))
    return BTM_MODE_UNSUPPORTED;
  if (all_phys > 3 || (tx_phy & ~0x07) || (rx_phy & ~0x07) || phy_opt > 2)
    return BTM_ILLEGAL_VALUE;
  tACL_CONN *p_acl = btm_le_acl(remote_bda);
  if (p_acl == NULL)
    return BTM_UNKNOWN_ADDR;
  return btsnd_hcic_ble_set_phy(p_acl->hci_handle, all_phys, tx_phy, rx_phy, phy_opt)
             ? BTM_CMD_STARTED
             : BTM_NO_RESOURCES;
}

/* The three PHY reports start with the status; Read PHY and PHY Update Complete go on with the
 * handle and the transmit and receive PHYs of the link. */
static void btm_ble_phy_report(UINT8 *p, UINT16 evt_len, UINT8 event, const char *p_fail,
                               const char *p_unknown) {
  // A failed report still reaches the callback, with the address and PHYs left zero. A report that
  // is too short or names an unknown handle is dropped without a call. The default PHY report
  // concerns no link, so it skips the handle part and its p_unknown may be NULL.
  tBTM_BLE_PHY_CBACK *p_cback = btm_cb.devcb.p_ble_phy_cback;
  if (p_cback == NULL || evt_len < 1)
    return;
  tBTM_BLE_PHY_DATA data;
  memset(&data, 0, sizeof(data));
  /* status and hci_status lead every member of the union */
  data.read_phy.hci_status = p[0];
  data.read_phy.status = BTM_SUCCESS;
  if (p[0] != HCI_SUCCESS) {
    data.read_phy.status = BTM_ERR_PROCESSING;
    BTM_TRACE_ERROR(p_fail, p[0]);
  } else if (event != BTM_BLE_SET_DEFAULT_PHY_EVT) {
    if (evt_len < 5)
      return;
    // The handle is little endian with 12 valid bits: bytes 0x40 0x20 give 0x2040, masked to
    // 0x0040.
    UINT16 handle = (UINT16)((p[1] | (p[2] << 8)) & 0x0FFF);
    UINT8 xx = btm_handle_to_acl_index(handle);
    if (xx >= MAX_L2CAP_LINKS) {
      BTM_TRACE_ERROR(p_unknown, handle);
      return;
    }
    bdcpy(data.read_phy.bd_addr, btm_cb.acl_db[xx].remote_addr);
    data.read_phy.tx_phy = p[3];
    data.read_phy.rx_phy = p[4];
  }
  // data is on the stack and is valid only during the call.
  p_cback(event, &data);
}

void btm_ble_read_phy_complete(UINT8 *p, UINT16 evt_len) {
  btm_ble_phy_report(p, evt_len, BTM_BLE_READ_PHY_EVT,
                     "btm_ble_read_phy_complete failed, status: %d",
                     "btm_ble_read_phy_complete unknown ACL handle: %d");
}

void btm_ble_phy_update_evt(UINT8 *p, UINT16 evt_len) {
  btm_ble_phy_report(p, evt_len, BTM_BLE_PHY_UPDATE_EVT,
                     "btm_ble_phy_update_evt failed, status: %d",
                     "btm_ble_phy_update_evt unknown ACL handle: %d");
}

void btm_ble_set_default_phy_complete(UINT8 *p, UINT16 evt_len) {
  btm_ble_phy_report(p, evt_len, BTM_BLE_SET_DEFAULT_PHY_EVT,
                     "btm_ble_set_default_phy_complete failed, status: %d", NULL);
}

/* ---- Parameters ---- */

void btm_ble_conn_param_update(BD_ADDR bd_addr, UINT8 status, UINT16 conn_interval,
                               UINT16 conn_latency, UINT16 conn_timeout) {
  tBTM_BLE_CBACK *p_cback = btm_cb.devcb.p_ble_cback;
  if (p_cback == NULL) {
    BTM_TRACE_WARNING("btm ble callback not registered:%p", (void *)p_cback);
    return;
  }
  tBTM_BLE_CONN_UPDATE upd;
  memset(&upd, 0, sizeof(upd));
  bdcpy(upd.bd_addr, bd_addr);
  upd.status = status;
  upd.conn_interval = conn_interval;
  upd.conn_latency = conn_latency;
  upd.conn_timeout = conn_timeout;
  p_cback(BTM_BLE_CONN_UPDATE_EVT, &upd);
}

// The undefined marker passes whatever the bounds are; callers must then treat it as "not given"
// and never store it as a value.
static BOOLEAN btm_ble_in_range_or_undef(UINT16 v, UINT16 lo, UINT16 hi) {
  return (v >= lo && v <= hi) || v == BTM_BLE_SCAN_PARAM_UNDEF;
}

// Both values are checked before either is stored, so one bad value leaves the settings as they
// were. An undefined value keeps the present setting.
void BTM_BleSetConnScanParams(UINT16 scan_interval, UINT16 scan_window) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if (!btm_ble_in_range_or_undef(scan_interval, BTM_BLE_SCAN_INT_MIN, BTM_BLE_SCAN_INT_MAX) ||
      !btm_ble_in_range_or_undef(scan_window, BTM_BLE_SCAN_WIN_MIN, BTM_BLE_SCAN_WIN_MAX)) {
    BTM_TRACE_ERROR("Illegal Connection Scan Parameters");
    return;
  }
  BOOLEAN new_param = FALSE;
  if (scan_interval != BTM_BLE_SCAN_PARAM_UNDEF && p_cb->scan_int != scan_interval) {
    p_cb->scan_int = scan_interval;
    new_param = TRUE;
  }
  if (scan_window != BTM_BLE_SCAN_PARAM_UNDEF && p_cb->scan_win != scan_window) {
    p_cb->scan_win = scan_window;
    new_param = TRUE;
  }
  // A background connection that is running was started with the old values, so it is suspended.
  // In other states the new values are just stored.
  if (new_param && p_cb->conn_state == BTM_BLE_BG_CONN)
    btm_ble_suspend_bg_conn();
}

void BTM_BleSetPrefConnParams(BD_ADDR bd_addr, UINT16 min_conn_int, UINT16 max_conn_int,
                              UINT16 slave_latency, UINT16 supervision_tout) {
  // Intervals count in 1.25 ms, so 6 to 3200 is 7.5 ms to 4 s; the timeout counts in 10 ms, so 10
  // to 3200 is 100 ms to 32 s.
  if (!btm_ble_in_range_or_undef(min_conn_int, 6, 3200) ||
      !btm_ble_in_range_or_undef(max_conn_int, 6, 3200) ||
      !btm_ble_in_range_or_undef(supervision_tout, 10, 3200) ||
      !btm_ble_in_range_or_undef(slave_latency, 0, 500)) {
    BTM_TRACE_ERROR("Illegal Connection Parameters");
    return;
  }
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("Unknown Device, setting rejected");
    return;
  }
  if (min_conn_int == BTM_BLE_SCAN_PARAM_UNDEF && max_conn_int == BTM_BLE_SCAN_PARAM_UNDEF)
    return;
  tBTM_LE_CONN_PRAMS *c = &p_dev_rec->conn_params;
  // A single given interval serves as both ends: a minimum of 24 with the maximum undefined stores
  // 24 and 24. The return above ensures that at least one is given. An undefined latency becomes 0
  // and an undefined timeout 2000, which is 20 s.
  c->min_conn_int = min_conn_int != BTM_BLE_SCAN_PARAM_UNDEF ? min_conn_int : max_conn_int;
  c->max_conn_int = max_conn_int != BTM_BLE_SCAN_PARAM_UNDEF ? max_conn_int : min_conn_int;
  c->slave_latency = slave_latency != BTM_BLE_SCAN_PARAM_UNDEF ? slave_latency : 0;
  c->supervision_tout = supervision_tout != BTM_BLE_SCAN_PARAM_UNDEF ? supervision_tout : 2000;
}

/* An address without an LE link is refused like a link that cannot extend its data length. */
tBTM_STATUS BTM_SetDataChannelPDULength(BD_ADDR bd_addr, UINT16 tx_pdu_length) {
  // Both the local controller and the peer must support the extension. The length is then clamped,
  // not refused: 500 becomes 251 and 10 becomes 27.
  tACL_CONN *p_acl = btm_le_acl(bd_addr);
  if (p_acl == NULL || !BTM_LE_DATA_LEN_EXT_SUPPORTED(btm_cb.devcb.local_le_features) ||
      !BTM_LE_DATA_LEN_EXT_SUPPORTED(p_acl->peer_le_features)) {
    BTM_TRACE_WARNING("BTM_SetDataChannelPDU failed, request not supported");
    return BTM_WRONG_MODE;
  }
  if (tx_pdu_length > BTM_BLE_DATA_LEN_MAX)
    tx_pdu_length = BTM_BLE_DATA_LEN_MAX;
  else if (tx_pdu_length < BTM_BLE_DATA_LEN_MIN)
    tx_pdu_length = BTM_BLE_DATA_LEN_MIN;
  btsnd_hcic_ble_set_data_length(p_acl->hci_handle, tx_pdu_length, BTM_BLE_DATA_TX_TIME);
  return BTM_SUCCESS;
}

// The controller refuses a new random address while advertising is enabled, so advertising is
// switched off around the change and back on afterwards. adv_on is read once at the start, so
// advertising that was off stays off.
void btm_set_random_address(BD_ADDR random_bda) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  BOOLEAN adv_on = p_cb->inq_var.adv_mode == BTM_BLE_ADV_ENABLE;
  BTM_TRACE_DEBUG("btm_set_random_address");
  if (adv_on)
    btsnd_hcic_ble_set_adv_enable(BTM_BLE_ADV_DISABLE);
  bdcpy(p_cb->addr_mgnt_cb.private_addr, random_bda);
  btsnd_hcic_ble_set_random_addr(p_cb->addr_mgnt_cb.private_addr);
  if (adv_on)
    btsnd_hcic_ble_set_adv_enable(BTM_BLE_ADV_ENABLE);
}
