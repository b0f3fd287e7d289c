/* The object push server's transfers: pushes received into files and pulls of the default
 * card. A pushed object's Name becomes a file name only when it is one plain component of
 * well-formed text: no separator of either kind, not "." or "..", no control character. */
#include <string.h>

#include "bta/fs/bta_fs_api.h"
#include "bta/ft/bta_fts_int.h"
#include "bta/op/bta_ops_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "stack/goep/goep_api.h"
#include "stack/opp/opp_int.h"

#define BTA_OPS_VCARD_TYPE "text/x-vcard"

/* The formats and their mask bits are the stack server's own. */
static_assert(BTA_OP_VCARD21_FMT == OPP_VCARD21_FMT && BTA_OP_VMSG_FMT == OPP_VMSG_FMT &&
                  BTA_OP_OTHER_FMT == OPP_OTHER_FMT && BTA_OP_ANY_MASK == OPP_ANY_MASK,
              "object push formats");
tBTA_OP_FMT bta_ops_fmt_supported(const char *p_name, tBTA_OP_FMT_MASK fmt_mask) {
  return opp_srvr_fmt_supported(p_name, fmt_mask);
}

/* A push that fails removes only the file it made: the new file of a push over an existing
 * file, or the local path it created exclusively. */
void bta_ops_clean_getput(tBTA_OPS_CB *p_cb, BOOLEAN is_aborted) {
  goep_free_pkt(&p_cb->obx.p_pkt);
  if (p_cb->fd >= 0) {
    bta_fs_co_close(p_cb->fd, p_cb->app_id);
    p_cb->fd = -1;
    if (is_aborted && p_cb->obx_oper == BTA_OP_OPER_PUSH && p_cb->p_path != NULL) {
      if (p_cb->p_new != NULL && p_cb->p_new[0] != 0) {
        bta_fs_new_file_end(p_cb->p_new, p_cb->p_path, FALSE, p_cb->app_id);
      } else {
        tBTA_FS_CO_STATUS status = bta_fs_co_unlink(p_cb->p_path, p_cb->app_id);
        APPL_TRACE_WARNING("OPS: Remove ABORTED Push File Operation [%s], status 0x%02x",
                           p_cb->p_path, status);
      }
    }
  }
  utl_freebuf((void **)&p_cb->p_path);
  p_cb->p_name = NULL;
  p_cb->p_new = NULL;
  p_cb->obx.bytes_left = 0;
  p_cb->obx.offset = 0;
  p_cb->obx_oper = BTA_OP_OPER_NONE;
  p_cb->acc_active = BTA_OP_OPER_NONE;
  p_cb->aborting = FALSE;
  p_cb->file_length = BTA_OP_LEN_UNKNOWN;
}

void bta_ops_req_app_access(tBTA_OP_OPER oper, tBTA_OPS_CB *p_cb, BT_HDR *p_pkt) {
  /* The record and the type text live in one pool buffer for the call. */
  UINT8 *p_type = NULL;
  UINT16 type_len = 0;
  if (p_pkt == NULL || !OBX_ReadTypeHdr(p_pkt, &p_type, &type_len) || p_type == NULL)
    type_len = 0;
  tBTA_OPS *p_data = (tBTA_OPS *)GKI_getbuf((UINT16)(sizeof(tBTA_OPS) + type_len + 1));
  p_cb->acc_active = oper;
  if (p_data == NULL || !bta_obx_ask(&p_cb->asks)) {
    /* The owner cannot be asked: the request is refused rather than left waiting. */
    APPL_TRACE_ERROR("OPS: the access request cannot be made: refused");
    if (p_data != NULL)
      GKI_freebuf(p_data);
    bta_ops_access_decide(p_cb, oper, BTA_OP_ACCESS_FORBID, "");
    return;
  }
  memset(p_data, 0, sizeof(tBTA_OPS));
  tBTA_OPS_ACCESS *p_acc = &p_data->access;
  if (type_len != 0) {
    p_acc->p_type = (char *)(p_data + 1);
    memcpy(p_acc->p_type, p_type, type_len);
    p_acc->p_type[type_len] = 0;
  }
  p_acc->p_name = p_cb->p_name;
  p_acc->size = p_cb->file_length;
  bdcpy(p_acc->bd_addr, p_cb->bd_addr);
  const char *p_dev = BTM_SecReadDevName(p_cb->bd_addr);
  if (p_dev != NULL) {
    strncpy((char *)p_acc->dev_name, p_dev, BTA_OPS_BD_NAME_LEN);
    p_acc->dev_name[BTA_OPS_BD_NAME_LEN] = 0;
  }
  p_acc->oper = oper;
  p_acc->format = p_cb->obj_fmt;
  if (p_acc->p_type != NULL)
    APPL_TRACE_EVENT("OPS Access Request...Name [%s], Oper [%d], Type [%s]", p_cb->p_name, oper,
                     p_acc->p_type);
  else
    APPL_TRACE_EVENT("OPS Access Request...Name [%s], Oper [%d]", p_cb->p_name, oper);
  p_cb->p_cback(BTA_OPS_ACCESS_EVT, p_data);
  GKI_freebuf(p_data);
}

/* One plain name: no control character (the separators were refused while reading). */
static BOOLEAN bta_ops_name_ok(const char *p_name) {
  if (p_name[0] == 0)
    return FALSE;
  for (const UINT8 *p = (const UINT8 *)p_name; *p != 0; p++)
    if (*p < 0x20 || *p == 0x7F)
      return FALSE;
  return TRUE;
}

void bta_ops_obx_put(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  tBTA_OPS_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  p_evt->p_pkt = NULL;
  if (p_cb->obx_oper == BTA_OP_OPER_PUSH) {
    p_cb->obx.final_pkt = p_evt->param.put.final;
    bta_ops_proc_put_obj(p_cb, p_pkt);
    return;
  }
  if (p_cb->obx_oper != BTA_OP_OPER_NONE || p_cb->acc_active != BTA_OP_OPER_NONE) {
    GKI_freebuf(p_pkt);
    OBX_PutRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
    return;
  }
  p_cb->obx.final_pkt = p_evt->param.put.final;
  UINT16 max_path = p_bta_fs_cfg->max_path_len, max_file = p_bta_fs_cfg->max_file_len;
  p_cb->p_path =
      (char *)GKI_getbuf((UINT16)(max_path + max_file + 2 + BTA_FS_NEW_PATH_SIZE(max_path)));
  if (p_cb->p_path == NULL) {
    GKI_freebuf(p_pkt);
    OBX_PutRsp(p_evt->handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    return;
  }
  p_cb->p_path[0] = 0;
  p_cb->p_name = p_cb->p_path + max_path + 1;
  p_cb->p_new = p_cb->p_name + max_file + 1;
  p_cb->p_new[0] = 0;
  UINT8 rsp = OBX_RSP_OK;
  if (bta_fts_read_name(p_pkt, OBX_HI_NAME, p_cb->p_name, FALSE) != BTA_FTS_NAME_OK ||
      !bta_ops_name_ok(p_cb->p_name)) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else {
    p_cb->obj_fmt = bta_ops_fmt_supported(p_cb->p_name, p_cb->formats);
    if (p_cb->obj_fmt == BTA_OP_FMT_NONE)
      rsp = OBX_RSP_UNSUPPORTED_MEDIA_TYPE;
  }
  if (rsp != OBX_RSP_OK) {
    APPL_TRACE_WARNING("OPS: push refused (0x%02x)", rsp);
    GKI_freebuf(p_pkt);
    bta_ops_clean_getput(p_cb, FALSE);
    OBX_PutRsp(p_evt->handle, rsp, NULL);
    return;
  }
  UINT32 length;
  p_cb->file_length = OBX_ReadLengthHdr(p_pkt, &length) ? length : BTA_OP_LEN_UNKNOWN;
  p_cb->obx_oper = BTA_OP_OPER_PUSH;
  p_cb->obx.p_pkt = p_pkt;
  bta_ops_req_app_access(BTA_OP_OPER_PUSH, p_cb, p_pkt);
}

/* Writes the body of the held Put packet: one body header is written in place, none counts as
 * an empty chunk, more than one ends the push. */
void bta_ops_write_body(tBTA_OPS_CB *p_cb) {
  UINT8 *p_body = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 num = OBX_ReadBodyHdr(p_cb->obx.p_pkt, &p_body, &len, &end);
  p_cb->obx.offset = 0;
  if (num > 1) {
    bta_ops_clean_getput(p_cb, TRUE);
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
  } else if (num == 1 && len != 0) {
    p_cb->obx.offset = len;
    p_cb->cout_active = TRUE;
    bta_fs_co_write(p_cb->fd, p_body, len, BTA_OPS_CI_WRITE_EVT, 0, p_cb->app_id);
  } else {
    bta_ops_put_obj_rsp(p_cb, OBX_RSP_OK);
  }
}

void bta_ops_proc_put_obj(tBTA_OPS_CB *p_cb, BT_HDR *p_pkt) {
  UINT8 num = 0;
  if (p_cb->fd >= 0 && !p_cb->cout_active && p_cb->obx.p_pkt == NULL) {
    OBX_ReadNumHdrs(p_pkt, &num);
    if (num == 1) {
      p_cb->obx.p_pkt = p_pkt;
      bta_ops_write_body(p_cb);
      return;
    }
  }
  /* Not exactly one body, or not the peer's turn: the push ends and its file goes. */
  GKI_freebuf(p_pkt);
  bta_ops_clean_getput(p_cb, TRUE);
  OBX_PutRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
}

void bta_ops_put_obj_rsp(tBTA_OPS_CB *p_cb, UINT8 rsp_code) {
  goep_free_pkt(&p_cb->obx.p_pkt);
  if (rsp_code != OBX_RSP_OK) {
    bta_ops_clean_getput(p_cb, TRUE);
    OBX_PutRsp(p_cb->obx_handle, rsp_code, NULL);
    return;
  }
  tBTA_OPS data;
  if (p_cb->obx.offset != 0) {
    memset(&data, 0, sizeof(data));
    data.prog.obj_size = p_cb->file_length;
    data.prog.bytes = p_cb->obx.offset;
    data.prog.operation = BTA_OP_OPER_PUSH;
    p_cb->p_cback(BTA_OPS_PROGRESS_EVT, &data);
  }
  if (p_cb->obx.final_pkt) {
    /* The whole object is in its file: closed, and a new file put in the local path's place,
     * before the application and the peer hear of success. */
    if (p_cb->fd >= 0)
      bta_fs_co_close(p_cb->fd, p_cb->app_id);
    p_cb->fd = -1;
    if (p_cb->p_new != NULL && p_cb->p_new[0] != 0 &&
        !bta_fs_new_file_end(p_cb->p_new, p_cb->p_path, TRUE, p_cb->app_id)) {
      bta_ops_clean_getput(p_cb, TRUE);
      OBX_PutRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
      return;
    }
    memset(&data, 0, sizeof(data));
    data.object.p_name = p_cb->p_name;
    data.object.format = p_cb->obj_fmt;
    p_cb->p_cback(BTA_OPS_OBJECT_EVT, &data);
    bta_ops_clean_getput(p_cb, FALSE);
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
  } else {
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
  }
}

/* The Type header names the default card: "text/x-vcard", with or without a terminator. */
static BOOLEAN bta_ops_is_vcard_pull(BT_HDR *p_pkt) {
  if (!goep_type_hdr_is(p_pkt, BTA_OPS_VCARD_TYPE, TRUE))
    return FALSE;
  /* A Name, when present, is empty. */
  UINT16 units[2];
  UINT16 n = 2;
  if (OBX_CheckHdr(p_pkt, OBX_HI_NAME) == NULL)
    return TRUE;
  if (!OBX_ReadUnicodeHdr(p_pkt, OBX_HI_NAME, units, &n))
    return FALSE;
  return n == 0 || units[0] == 0;
}

void bta_ops_init_get_obj(tBTA_OPS_CB *p_cb, BT_HDR *p_pkt) {
  if (!bta_ops_is_vcard_pull(p_pkt)) {
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_FORBIDDEN, NULL);
    return;
  }
  p_cb->p_path = (char *)GKI_getbuf((UINT16)(p_bta_fs_cfg->max_path_len + 1));
  if (p_cb->p_path == NULL) {
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    return;
  }
  p_cb->p_path[0] = 0;
  p_cb->p_name = p_cb->p_path;
  p_cb->file_length = BTA_OP_LEN_UNKNOWN;
  p_cb->obj_fmt = BTA_OP_VCARD21_FMT;
  p_cb->obx_oper = BTA_OP_OPER_PULL;
  bta_ops_req_app_access(BTA_OP_OPER_PULL, p_cb, NULL);
}

void bta_ops_obx_get(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  tBTA_OPS_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  p_evt->p_pkt = NULL;
  if (p_cb->obx_oper == BTA_OP_OPER_PULL) {
    if (p_cb->cout_active || p_cb->obx.p_pkt != NULL || p_cb->acc_active != BTA_OP_OPER_NONE) {
      /* The answer to the GET before is still being made: a GET that arrives meanwhile (a
       * peer sending them back to back while it waits) starts no second read. */
      APPL_TRACE_WARNING("OPS: GET while the next part is being read: ignored");
    } else if (p_cb->fd >= 0) {
      bta_ops_proc_get_obj(p_cb);
    } else {
      bta_ops_clean_getput(p_cb, FALSE);
      OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
    }
  } else if (p_cb->obx_oper != BTA_OP_OPER_NONE || p_cb->acc_active != BTA_OP_OPER_NONE) {
    OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
  } else {
    bta_ops_init_get_obj(p_cb, p_pkt);
  }
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
}

/* The next piece of the card, read straight into the body of a packet of the peer's size. */
void bta_ops_proc_get_obj(tBTA_OPS_CB *p_cb) {
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  p_cb->obx.p_start = NULL;
  if (p_cb->obx.p_pkt != NULL) {
    p_cb->obx.offset = 0;
    p_cb->obx.bytes_left = 0; /* 0 asks for all the room */
    p_cb->obx.p_start = OBX_AddBodyStart(p_cb->obx.p_pkt, &p_cb->obx.bytes_left);
  }
  if (p_cb->obx.p_start == NULL) {
    bta_ops_get_obj_rsp(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, 0);
    return;
  }
  p_cb->cout_active = TRUE;
  bta_fs_co_read(p_cb->fd, p_cb->obx.p_start, p_cb->obx.bytes_left, BTA_OPS_CI_READ_EVT, 0,
                 p_cb->app_id);
}

void bta_ops_get_obj_rsp(tBTA_OPS_CB *p_cb, UINT8 rsp_code, UINT16 num_read) {
  if ((rsp_code == OBX_RSP_CONTINUE || rsp_code == OBX_RSP_OK) && num_read > p_cb->obx.bytes_left) {
    /* More than the room asked for was not read into it: the read failed. */
    APPL_TRACE_ERROR("OPS Read: Requested (0x%04x), reported (0x%04x)", p_cb->obx.bytes_left,
                     num_read);
    rsp_code = OBX_RSP_INTERNAL_SERVER_ERROR;
  }
  if (rsp_code != OBX_RSP_CONTINUE && rsp_code != OBX_RSP_OK) {
    bta_ops_clean_getput(p_cb, FALSE);
    OBX_GetRsp(p_cb->obx_handle, rsp_code, NULL);
    return;
  }
  BT_HDR *p_pkt = p_cb->obx.p_pkt;
  p_cb->obx.p_pkt = NULL;
  OBX_AddBodyEnd(p_pkt, p_cb->obx.p_start, num_read, rsp_code == OBX_RSP_OK);
  if (rsp_code == OBX_RSP_CONTINUE && num_read != p_cb->obx.bytes_left)
    APPL_TRACE_WARNING("OPS Read: Requested (0x%04x), Read In (0x%04x)", p_cb->obx.bytes_left,
                       num_read);
  if (num_read != 0) {
    tBTA_OPS data;
    memset(&data, 0, sizeof(data));
    data.prog.obj_size = p_cb->file_length;
    data.prog.bytes = num_read;
    data.prog.operation = BTA_OP_OPER_PULL;
    p_cb->p_cback(BTA_OPS_PROGRESS_EVT, &data);
  }
  if (rsp_code == OBX_RSP_OK)
    bta_ops_clean_getput(p_cb, FALSE);
  OBX_GetRsp(p_cb->obx_handle, rsp_code, p_pkt);
}
