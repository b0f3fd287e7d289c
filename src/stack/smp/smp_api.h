/* SMP: LE pairing as the device manager uses it, and the types of its one callback. */
#ifndef SMP_API_H
#define SMP_API_H

#include "crypto/aes_cmac.h"
#include "include/bt_types.h"

/* Pairing results and failure reasons (tSMP_STATUS). 0x01 to 0x0E travel in Pairing Failed
 * PDUs; 0x0F and above are local. */
typedef UINT8 tSMP_STATUS;
#define SMP_SUCCESS 0
#define SMP_PASSKEY_ENTRY_FAIL 0x01
#define SMP_OOB_FAIL 0x02
#define SMP_PAIR_AUTH_FAIL 0x03
#define SMP_CONFIRM_VALUE_ERR 0x04
#define SMP_PAIR_NOT_SUPPORT 0x05
#define SMP_ENC_KEY_SIZE 0x06
#define SMP_INVALID_CMD 0x07
#define SMP_PAIR_FAIL_UNKNOWN 0x08
#define SMP_REPEATED_ATTEMPTS 0x09
#define SMP_INVALID_PARAMETERS 0x0A
#define SMP_DHKEY_CHK_FAIL 0x0B
#define SMP_NUMERIC_COMPAR_FAIL 0x0C
#define SMP_BR_PARING_IN_PROGR 0x0D
#define SMP_XTRANS_DERIVE_NOT_ALLOW 0x0E
#define SMP_PAIR_INTERNAL_ERR 0x0F
#define SMP_UNKNOWN_IO_CAP 0x10
#define SMP_INIT_FAIL 0x11
#define SMP_CONFIRM_FAIL 0x12
#define SMP_BUSY 0x13
#define SMP_ENC_FAIL 0x14
#define SMP_STARTED 0x15
#define SMP_RSP_TIMEOUT 0x16
#define SMP_DIV_NOT_AVAIL 0x17
#define SMP_FAIL 0x18
#define SMP_CONN_TOUT 0x19

/* Callback events (tSMP_EVT). */
typedef UINT8 tSMP_EVT;
#define SMP_IO_CAP_REQ_EVT 1
#define SMP_SEC_REQUEST_EVT 2
#define SMP_PASSKEY_NOTIF_EVT 3
#define SMP_PASSKEY_REQ_EVT 4
#define SMP_OOB_REQ_EVT 5
#define SMP_NC_REQ_EVT 6
#define SMP_COMPLT_EVT 7
#define SMP_PEER_KEYPR_NOT_EVT 8

/* IO capabilities; values above 4 are out of range. */
typedef UINT8 tSMP_IO_CAP;
#define SMP_IO_CAP_OUT 0
#define SMP_IO_CAP_IO 1
#define SMP_IO_CAP_IN 2
#define SMP_IO_CAP_NONE 3
#define SMP_IO_CAP_KBDISP 4
#define SMP_IO_CAP_MAX SMP_IO_CAP_KBDISP

/* Authentication requirement bits. */
typedef UINT8 tSMP_AUTH_REQ;
#define SMP_AUTH_BOND 0x01
#define SMP_AUTH_BOND_RESERVED 0x02
#define SMP_AUTH_YN_BIT 0x04
#define SMP_SC_SUPPORT_BIT 0x08
#define SMP_KP_SUPPORT_BIT 0x10

typedef UINT8 tSMP_OOB_FLAG;
#define SMP_OOB_NONE 0
#define SMP_OOB_PRESENT 1
#define SMP_OOB_UNKNOWN 2

/* Key mask bits. */
typedef UINT8 tSMP_KEYS;
#define SMP_SEC_KEY_TYPE_ENC 0x01
#define SMP_SEC_KEY_TYPE_ID 0x02
#define SMP_SEC_KEY_TYPE_CSRK 0x04
#define SMP_SEC_KEY_TYPE_LK 0x08

/* Keypress notification values. */
typedef UINT8 tSMP_SC_KEY_TYPE;
#define SMP_SC_KEY_STARTED 0
#define SMP_SC_KEY_ENTERED 1
#define SMP_SC_KEY_ERASED 2
#define SMP_SC_KEY_CLEARED 3
#define SMP_SC_KEY_COMPLT 4
#define SMP_SC_KEY_OUT_OF_RANGE 5

typedef UINT8 tSMP_SEC_LEVEL;
#define SMP_SEC_NONE 0
#ifndef SMP_SEC_UNAUTHENTICATE
#define SMP_SEC_UNAUTHENTICATE 1
#define SMP_SEC_AUTHENTICATED 4
#endif

/* Encryption key sizes a pairing may negotiate. */
#define SMP_ENCR_KEY_SIZE_MIN 7
#define SMP_ENCR_KEY_SIZE_MAX 16

/* A P-256 public key, each coordinate least significant byte first. */
typedef struct {
  BT_OCTET32 x;
  BT_OCTET32 y;
} tSMP_PUBLIC_KEY;

typedef struct {
  tSMP_IO_CAP io_cap;
  tSMP_OOB_FLAG oob_data;
  tSMP_AUTH_REQ auth_req;
  UINT8 max_key_size;
  tSMP_KEYS init_keys;
  tSMP_KEYS resp_keys;
} tSMP_IO_REQ;

typedef struct {
  tSMP_STATUS reason;
  tSMP_SEC_LEVEL sec_level;
  BOOLEAN is_pair_cancel;
  BOOLEAN smp_over_br;
} tSMP_CMPL;

typedef union {
  UINT32 passkey;
  tSMP_IO_REQ io_req;
  tSMP_CMPL cmplt;
  tSMP_SC_KEY_TYPE keypr_notif;
} tSMP_EVT_DATA;

/* The single SMP client: (event, peer address, event data) -> status. */
typedef UINT8(tSMP_CALLBACK)(UINT8 event, BD_ADDR bd_addr, void *p_data);

void SMP_Init(void);
UINT8 SMP_SetTraceLevel(UINT8 new_level);
BOOLEAN SMP_Register(tSMP_CALLBACK *p_cback);
UINT8 SMP_Pair(BD_ADDR bd_addr);
BOOLEAN SMP_PairCancel(BD_ADDR bd_addr);
void SMP_SecurityGrant(BD_ADDR bd_addr, UINT8 res);
void SMP_PasskeyReply(BD_ADDR bd_addr, UINT8 res, UINT32 passkey);
void SMP_ConfirmReply(BD_ADDR bd_addr, UINT8 res);
void SMP_OobDataReply(BD_ADDR bd_addr, UINT8 res, UINT8 len, UINT8 *p_data);
BOOLEAN SMP_KeyprNotif(BD_ADDR bd_addr, UINT8 value);
/* Secure Connections OOB is not supported: the first does nothing, the second refuses. */
void SMP_SCOobDataReply(UINT8 *p_data);
BOOLEAN SMP_CrLocScOobData(BD_ADDR addr_to_send_to);
BOOLEAN SMP_IsLeScSuppLocally(void);
BOOLEAN smp_proc_ltk_request(BD_ADDR bd_addr);
void smp_link_encrypted(BD_ADDR bd_addr, UINT8 encr_enable);
/* The security level of the key a running pairing with bd_addr has the link encrypted with
 * (its STK or Secure Connections LTK); SMP_SEC_NONE when no pairing waits for that
 * encryption. */
UINT8 smp_pairing_key_sec_level(BD_ADDR bd_addr);

#endif /* SMP_API_H */
