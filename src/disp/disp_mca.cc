/* MCAP messages in the trace: control messages by op code with their fields, one line per
 * packet on a data channel. */
#include "disp/disp_util.h"
#include "disp/hcidisp.h"
#include "stack/mcap/mca_api.h"

// Decodes one MCAP buffer into trace lines. DispMca is the way in: it leaves early below debug
// level, gives a data packet nothing but its length, and otherwise walks a control message through
// one tDISP_READER. The field helpers take their bytes from that shared reader, so they have to be
// called in wire order. Whatever they leave is dumped before the closing "--" line.
#define MCA_DISP_LINE DISP_MASK(TRACE_LAYER_MCA, TRACE_TYPE_DEBUG)

// Indexed directly by op code, so the fillers for 9 to 16 must stay: they keep MCA_OP_SYNC_CAP_REQ
// at 17 (0x11).
static const char *const mca_disp_opcode_name[] = {
    "MCA_OP_ERROR_RSP",         "MCA_OP_MDL_CREATE_REQ",    "MCA_OP_MDL_CREATE_RSP",
    "MCA_OP_MDL_RECONNECT_REQ", "MCA_OP_MDL_RECONNECT_RSP", "MCA_OP_MDL_ABORT_REQ",
    "MCA_OP_MDL_ABORT_RSP",     "MCA_OP_MDL_DELETE_REQ",    "MCA_OP_MDL_DELETE_RSP",
    "Unknown MCA Opcode",       "Unknown MCA Opcode",       "Unknown MCA Opcode",
    "Unknown MCA Opcode",       "Unknown MCA Opcode",       "Unknown MCA Opcode",
    "Unknown MCA Opcode",       "Unknown MCA Opcode",       "MCA_OP_SYNC_CAP_REQ",
    "MCA_OP_SYNC_CAP_RSP",      "MCA_OP_SYNC_SET_REQ",      "MCA_OP_SYNC_SET_RSP",
    "MCA_OP_SYNC_INFO_IND",
};

static const char *mca_disp_name(UINT8 op) {
  // With 22 entries, op code 21 is the last one looked up; 22 and above take the fallback.
  if (op < sizeof(mca_disp_opcode_name) / sizeof(mca_disp_opcode_name[0]))
    return mca_disp_opcode_name[op];
  return "Unknown MCA Opcode";
}

/* A field is printed only when all its bytes are in the message; the fields after a missing
 * one are not looked for, so what remains is dumped as it stands. */
static BOOLEAN mca_disp_u8(tDISP_READER *r, const char *label) {
  if (!disp_has(r, 1))
    return FALSE;
  disp_field_u8(MCA_DISP_LINE, label, disp_u8(r));
  return TRUE;
}

static BOOLEAN mca_disp_mdl_id(tDISP_READER *r) {
  if (!disp_has(r, 2))
    return FALSE;
  disp_field_u16(MCA_DISP_LINE, "   MDL ID", disp_be16(r));
  return TRUE;
}

void DispMca(BT_HDR *p_buf, BOOLEAN is_recv) {
  if (p_buf == NULL || MCA_SetTraceLevel(0xFF) < BT_TRACE_LEVEL_DEBUG)
    return;
  // A nonzero layer_specific selects the data path, where the payload is not decoded or dumped.
  if (p_buf->layer_specific != 0) {
    LogMsg(MCA_DISP_LINE, is_recv ? "RCVT MCA data (Len: %d)" : "SEND MCA data (Len: %d)",
           p_buf->len);
    return;
  }
  tDISP_READER r;
  disp_reader_of_buf(&r, p_buf);
  disp_line(MCA_DISP_LINE, "--");
  if (!disp_has(&r, 1)) {
    LogMsg(MCA_DISP_LINE, is_recv ? "RCVT MCA message without op code (Len: %d)"
                                  : "SEND MCA message without op code (Len: %d)",
           p_buf->len);
    disp_line(MCA_DISP_LINE, "--");
    return;
  }
  UINT8 op = disp_u8(&r);
  LogMsg(MCA_DISP_LINE,
         is_recv ? "RCVT MCA opcode:%s (OpCode: 0x%02x Len: %d)"
                 : "SEND MCA opcode:%s (OpCode: 0x%02x Len: %d)",
         mca_disp_name(op), op, p_buf->len);
  // Each && chain stops at the first helper that returns FALSE. A create request of 4 bytes shows
  // MDL ID and MDEP ID but no Config.
  switch (op) {
    case MCA_OP_MDL_CREATE_REQ:
      (void)(mca_disp_mdl_id(&r) && mca_disp_u8(&r, "   MDEP ID") && mca_disp_u8(&r, "   Config"));
      break;
    // Responses carry the response code ahead of the MDL ID, so the helpers run in a different
    // order than for the request.
    case MCA_OP_MDL_CREATE_RSP:
      (void)(mca_disp_u8(&r, "   Response Code") && mca_disp_mdl_id(&r) &&
             mca_disp_u8(&r, "   Config"));
      break;
    case MCA_OP_MDL_RECONNECT_REQ:
    case MCA_OP_MDL_ABORT_REQ:
    case MCA_OP_MDL_DELETE_REQ:
      mca_disp_mdl_id(&r);
      break;
    case MCA_OP_MDL_RECONNECT_RSP:
    case MCA_OP_MDL_ABORT_RSP:
    case MCA_OP_MDL_DELETE_RSP:
      (void)(mca_disp_u8(&r, "   Response Code") && mca_disp_mdl_id(&r));
      break;
    // Op codes without a case show only their name; their parameters reach the dump below.
    default:
      break;
  }
  disp_dump_rest(&r, "Undecoded Data", DISP_MASK(TRACE_LAYER_MCA, TRACE_TYPE_DEBUG),
                 TRACE_TYPE_ERROR);
  disp_line(MCA_DISP_LINE, "--");
}
