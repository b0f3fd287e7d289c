/* Object push: the server module (BTA_Ops*) that receives pushed objects into files and serves
 * the default business card, the client module (BTA_Opc*) that pushes objects to a peer and
 * pulls its card, and what both share (formats, operations, access answers). */
#ifndef BTA_OP_API_H
#define BTA_OP_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

/* Object formats. */
typedef UINT8 tBTA_OP_FMT;
#define BTA_OP_FMT_NONE 0 /* not supported */
#define BTA_OP_VCARD21_FMT 1
#define BTA_OP_VCARD30_FMT 2
#define BTA_OP_VCAL_FMT 3
#define BTA_OP_ICAL_FMT 4
#define BTA_OP_VNOTE_FMT 5
#define BTA_OP_VMSG_FMT 6
#define BTA_OP_OTHER_FMT 0xFF

/* Format mask: one bit per format, bit 6 any other object. */
typedef UINT8 tBTA_OP_FMT_MASK;
#define BTA_OP_VCARD21_MASK 0x01
#define BTA_OP_VCARD30_MASK 0x02
#define BTA_OP_VCAL_MASK 0x04
#define BTA_OP_ICAL_MASK 0x08
#define BTA_OP_VNOTE_MASK 0x10
#define BTA_OP_VMSG_MASK 0x20
#define BTA_OP_ANY_MASK 0x40

/* Operations. */
typedef UINT8 tBTA_OP_OPER;
#define BTA_OP_OPER_NONE 0
#define BTA_OP_OPER_PUSH 1
#define BTA_OP_OPER_PULL 2

/* Access answers. */
typedef UINT8 tBTA_OP_ACCESS;
#define BTA_OP_ACCESS_ALLOW 0
#define BTA_OP_ACCESS_FORBID 1
#define BTA_OP_ACCESS_NONSUP 2
/* An allowed push whose file must not exist yet: it is created exclusively, so that nothing
 * placed at the path after it was checked is overwritten. */
#define BTA_OP_ACCESS_ALLOW_NEW 3

/* Size of an object whose length is not known. */
#define BTA_OP_LEN_UNKNOWN 0xFFFFFFFF

/* ---- server ---- */

typedef UINT8 tBTA_OPS_EVT;
#define BTA_OPS_ENABLE_EVT 0
#define BTA_OPS_OPEN_EVT 1
#define BTA_OPS_PROGRESS_EVT 2
#define BTA_OPS_OBJECT_EVT 3
#define BTA_OPS_CLOSE_EVT 4
#define BTA_OPS_ACCESS_EVT 5
#define BTA_OPS_DISABLE_EVT 6

#define BTA_OPS_SERVICE_NAME_LEN 35
#define BTA_OPS_BD_NAME_LEN 100

/* Start status of BTA_OPS_ENABLE_EVT. */
#define BTA_OPS_OK 0
#define BTA_OPS_FAIL 1

typedef struct {
  UINT32 obj_size;
  UINT16 bytes;
  tBTA_OP_OPER operation;
} tBTA_OPS_PROGRESS;

typedef struct {
  char *p_name;
  tBTA_OP_FMT format;
} tBTA_OPS_OBJECT;

typedef struct {
  char *p_name;
  char *p_type;
  UINT32 size;
  UINT8 dev_name[BTA_OPS_BD_NAME_LEN + 1];
  BD_ADDR bd_addr;
  tBTA_OP_OPER oper;
  tBTA_OP_FMT format;
} tBTA_OPS_ACCESS;

typedef union {
  UINT8 status; /* BTA_OPS_ENABLE_EVT: BTA_OPS_OK when the server runs */
  BD_ADDR bd_addr;
  tBTA_OPS_PROGRESS prog;
  tBTA_OPS_OBJECT object;
  tBTA_OPS_ACCESS access;
} tBTA_OPS;

/* What the data points to lives only for the duration of the call. */
typedef void(tBTA_OPS_CBACK)(tBTA_OPS_EVT event, tBTA_OPS *p_data);

/* The requests return BTA_SUCCESS once posted, BTA_NO_RESOURCES when no buffer carried them. */
tBTA_STATUS BTA_OpsEnable(tBTA_SEC sec_mask, tBTA_OP_FMT_MASK formats, const char *p_service_name,
                          tBTA_OPS_CBACK *p_cback, BOOLEAN srm, UINT8 app_id);
tBTA_STATUS BTA_OpsDisable(void);
tBTA_STATUS BTA_OpsClose(void);
tBTA_STATUS BTA_OpsAccessRsp(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char *p_name);

/* ---- client ---- */

typedef UINT8 tBTA_OPC_STATUS;
#define BTA_OPC_OK 0
#define BTA_OPC_FAIL 1
#define BTA_OPC_NOT_FOUND 2
#define BTA_OPC_NO_PERMISSION 3
#define BTA_OPC_SRV_UNAVAIL 4
#define BTA_OPC_RSP_FORBIDDEN 5
#define BTA_OPC_RSP_NOT_ACCEPTABLE 6

typedef UINT8 tBTA_OPC_EVT;
#define BTA_OPC_ENABLE_EVT 0
#define BTA_OPC_OPEN_EVT 1
#define BTA_OPC_PROGRESS_EVT 2
#define BTA_OPC_OBJECT_EVT 3
#define BTA_OPC_OBJECT_PSHD_EVT 4
#define BTA_OPC_CLOSE_EVT 5

typedef struct {
  UINT32 obj_size;
  UINT16 bytes;
  tBTA_OP_OPER operation;
} tBTA_OPC_PROGRESS;

typedef struct {
  char *p_name;
  tBTA_OPC_STATUS status;
} tBTA_OPC_OBJECT;

typedef union {
  tBTA_OPC_PROGRESS prog;
  tBTA_OPC_OBJECT object;
  tBTA_OPC_STATUS status;
} tBTA_OPC;

typedef void(tBTA_OPC_CBACK)(tBTA_OPC_EVT event, tBTA_OPC *p_data);

/* The requests return BTA_SUCCESS once posted, BTA_NO_RESOURCES when no buffer carried them
 * (BTA_FAILURE for an operation without its paths). */
tBTA_STATUS BTA_OpcEnable(tBTA_SEC sec_mask, tBTA_OPC_CBACK *p_cback, BOOLEAN single_op,
                          BOOLEAN srm, UINT8 app_id);
tBTA_STATUS BTA_OpcDisable(void);
tBTA_STATUS BTA_OpcPush(BD_ADDR bd_addr, tBTA_OP_FMT format, const char *p_name);
tBTA_STATUS BTA_OpcPullCard(BD_ADDR bd_addr, const char *p_path);
tBTA_STATUS BTA_OpcExchCard(BD_ADDR bd_addr, const char *p_send, const char *p_recv_path);
tBTA_STATUS BTA_OpcClose(void);

/* The status of an OBEX response code (without the final bit). */
tBTA_OPC_STATUS bta_opc_convert_obx_to_opc_status(UINT8 obx_status);

/* ---- vCard, vCalendar and vNote objects ---- */

/* One property. Built from the caller's values; parsed, `p_data` and `p_param` point into the
 * object. `parameters`: bits 0-2 the encoding, bits 3-7 the character set, bits 8-15 one bit
 * per entry of the property's parameter table. `name` indexes the kind's property table from 1. */
typedef struct {
  UINT8 *p_data;
  UINT32 parameters;
  UINT16 name;
  UINT16 len;
  UINT8 *p_param; /* raw parameter text of a property without a parameter table */
  UINT16 param_len;
} tBTA_OP_PROP;

typedef UINT8 tBTA_OP_STATUS;
#define BTA_OP_OK 0
#define BTA_OP_FAIL 1
#define BTA_OP_MEM 2

typedef UINT8 tBTA_OP_VCAL;
#define BTA_OP_VCAL_EVENT 0
#define BTA_OP_VCAL_TODO 1
#define BTA_OP_VCAL_JOURNAL 2

#define BTA_OP_ENCODING_QP 1
#define BTA_OP_ENCODING_8BIT 2
#define BTA_OP_ENCODING_BASE64 3
#define BTA_OP_ENCODING_B 4
#define BTA_OP_CHARSET_SHIFT 3
#define BTA_OP_PARAM_SHIFT 8

#define BTA_OP_SEL_OP_OR 0
#define BTA_OP_SEL_OP_AND 1

/* `*p_len` holds the buffer's size on entry and the object's length on return;
 * `*p_num_prop` the array's capacity on entry and the properties found on return. */
tBTA_OP_STATUS BTA_OpBuildCard(UINT8 *p_card, UINT16 *p_len, tBTA_OP_FMT fmt,
                               const tBTA_OP_PROP *p_prop, UINT8 num_prop);
tBTA_OP_STATUS BTA_OpBuildCal(UINT8 *p_cal, UINT16 *p_len, const tBTA_OP_PROP *p_prop,
                              UINT8 num_prop, tBTA_OP_VCAL vcal_type);
tBTA_OP_STATUS BTA_OpBuildNote(UINT8 *p_note, UINT16 *p_len, const tBTA_OP_PROP *p_prop,
                               UINT8 num_prop);
tBTA_OP_STATUS BTA_OpParseCard(tBTA_OP_PROP *p_prop, UINT8 *p_num_prop, UINT8 *p_card, UINT16 len);
tBTA_OP_STATUS BTA_OpParseCal(tBTA_OP_PROP *p_prop, UINT8 *p_num_prop, UINT8 *p_cal, UINT16 len,
                              tBTA_OP_VCAL *p_vcal_type);
tBTA_OP_STATUS BTA_OpParseNote(tBTA_OP_PROP *p_prop, UINT8 *p_num_prop, UINT8 *p_note, UINT16 len);
/* The value of the first parsed property named `p_name`; `*p_len` holds the room of `p_value`
 * on entry. */
tBTA_OP_STATUS BTA_OpGetCardProperty(UINT8 *p_value, UINT16 *p_len, const tBTA_OP_PROP *p_prop,
                                     UINT8 num_prop, const char *p_name);
void BTA_OpSetCardPropFilterMask(UINT32 mask);
void BTA_OpSetCardSelectorOperator(UINT32 selector, UINT8 selector_op);
tBTA_OP_STATUS BTA_OpCheckCard(const tBTA_OP_PROP *p_prop, UINT8 num_prop);
/* The number of vCards between p_start and p_end that pass the selector. */
tBTA_OP_STATUS BTA_OpGetPbSize(const UINT8 *p_start, const UINT8 *p_end, UINT16 *p_pb_size);

#endif /* BTA_OP_API_H */
