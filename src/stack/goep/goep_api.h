/* The generic object exchange utilities shared by the OBEX profiles: the SDP record of an OBEX
 * server, the security level of its RFCOMM channel, buffer and result-name helpers, and the
 * answers of the file-system call-outs, posted back to the stack task as messages. */
#ifndef GOEP_API_H
#define GOEP_API_H

#include <stddef.h>

#include "gki/gki.h"
#include "include/bt_types.h"
#include "include/data_types.h"

/* Results of the utilities. */
typedef UINT8 tGOEP_ERRORS;
#define GOEP_SUCCESS 0
#define GOEP_ERROR 1
#define GOEP_RESOURCES 2
#define GOEP_INVALID_PARAM 3

/* File-system status. */
typedef UINT16 tGOEP_STATUS;
#define GOEP_OK 0
#define GOEP_FAIL 1
#define GOEP_EACCES 2
#define GOEP_ENOTEMPTY 3
#define GOEP_EOF 4
#define GOEP_EODIR 5
#define GOEP_ENOSPACE 6
#define GOEP_EIS_DIR 7
#define GOEP_RESUME 8
#define GOEP_NONE 9

typedef INT32 tGOEP_FD;

/* A folder entry; mode bit 0 read-only, bit 1 folder. */
#define GOEP_A_RDONLY 0x01
#define GOEP_A_DIR 0x02
typedef struct {
  UINT32 refdata;
  UINT32 filesize;
  char crtime[17];
  char *p_name;
  UINT8 mode;
} tGOEP_DIRENTRY;

/* File-system call-outs a profile registers with its server. Open, read, write and folder
 * entry are answered later through the answer functions with the event id they were given. */
typedef void(tGOEP_OPEN_CBACK)(const UINT8 *p_name, UINT16 flags, UINT32 size, UINT16 event_id,
                               UINT8 app_id);
typedef void(tGOEP_CLOSE_CBACK)(tGOEP_FD fd, UINT8 app_id);
typedef void(tGOEP_READ_CBACK)(tGOEP_FD fd, void *p_data, INT16 size, UINT16 event_id,
                               UINT8 app_id);
typedef void(tGOEP_WRITE_CBACK)(tGOEP_FD fd, const void *p_data, INT16 size, UINT16 event_id,
                                UINT8 app_id);
typedef void(tGOEP_SEEK_CBACK)(tGOEP_FD fd, INT32 offset, INT16 origin, UINT8 app_id);
typedef void(tGOEP_DIRENTRY_CBACK)(const char *p_path, BOOLEAN first_item, tGOEP_DIRENTRY *p_entry,
                                   UINT16 event_id, UINT8 app_id);
typedef tGOEP_STATUS(tGOEP_ACCESS_CBACK)(const char *p_path, UINT16 mode, BOOLEAN *p_is_dir,
                                         UINT8 app_id);
typedef tGOEP_STATUS(tGOEP_MKDIR_CBACK)(const char *p_path, UINT8 app_id);
typedef tGOEP_STATUS(tGOEP_RMDIR_CBACK)(const char *p_path, UINT8 app_id);
typedef tGOEP_STATUS(tGOEP_UNLINK_CBACK)(const char *p_path, UINT8 app_id);

/* Answer messages posted to the stack task: BT_HDR.event is the request's event id. */
typedef struct {
  BT_HDR hdr;
  tGOEP_FD fd;
  tGOEP_STATUS status;
  UINT32 file_size;
} tGOEP_OPEN_RSP;

typedef struct {
  BT_HDR hdr;
  tGOEP_FD fd;
  tGOEP_STATUS status;
  UINT16 bytes_read;
} tGOEP_READ_RSP;

typedef struct {
  BT_HDR hdr;
  tGOEP_FD fd;
  tGOEP_STATUS status;
} tGOEP_WRITE_RSP;

typedef struct {
  BT_HDR hdr;
  tGOEP_STATUS status;
} tGOEP_DIRENTRY_RSP;

void GOEP_Init(void);
void GOEP_SetTraceLevel(UINT8 level);
tGOEP_ERRORS GOEP_Register(char *p_name, UINT32 *phSDP, UINT8 scn, UINT8 num_srv_class,
                           UINT16 *p_service_class, UINT16 profile_id, UINT16 version);
tGOEP_ERRORS GOEP_Register2(char *p_name, UINT32 *phSDP, UINT16 psm, UINT8 num_srv_class,
                            UINT16 *p_service_class, UINT16 profile_id, UINT16 version);
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN bOrig, char *pName, UINT32 service, UINT8 level, UINT8 scn);
void GOEP_FreeBuf(void **p_buf);
/* Frees the packet in *pp_pkt, if any, and clears the pointer. */
void goep_free_pkt(BT_HDR **pp_pkt);
void GOEP_SendMsg(void *p_msg);
const char *GOEP_ErrorName(tGOEP_ERRORS error);
void GOEP_OpenRsp(tGOEP_FD fd, tGOEP_STATUS status, UINT32 file_size, UINT16 event_id);
void GOEP_ReadRsp(tGOEP_FD fd, tGOEP_STATUS status, UINT16 bytes_read, UINT16 event_id);
void GOEP_WriteRsp(tGOEP_FD fd, tGOEP_STATUS status, UINT16 event_id);
void GOEP_DirentryRsp(tGOEP_STATUS status, UINT16 event_id);

/* A peer's Name (or DestName) header read as UTF-8 text of at most `max_len` bytes into
 * `p_buf` (`max_len` + 1 bytes). OK only when the text is well formed, whole, and plain: one
 * component without '/', '\\', NUL, "." or ".."; a DestName (`is_dest`) may join plain
 * components with '/'. A name must also be one a folder listing can show: no control
 * character (below U+0020) and neither U+FFFE nor U+FFFF. An absent or empty header is no
 * name. */
typedef UINT8 tGOEP_NAME;
#define GOEP_NAME_ABSENT 0
#define GOEP_NAME_OK 1
#define GOEP_NAME_BAD 2
tGOEP_NAME goep_read_name(BT_HDR *p_pkt, UINT8 hi, char *p_buf, UINT16 max_len, BOOLEAN is_dest);

/* TRUE when the packet's Type header is `type`, with or without its terminator; ASCII letters
 * of the header compare in either case when `any_case`. */
BOOLEAN goep_type_hdr_is(BT_HDR *p_pkt, const char *type, BOOLEAN any_case);
/* The value of application parameter `tag` in the packet: TRUE with its place and length when a
 * tag, length, value triplet of that tag lies wholly inside the header before any triplet that
 * runs past it. */
BOOLEAN goep_find_app_param(BT_HDR *p_pkt, UINT8 tag, UINT8 **pp_value, UINT8 *p_len);
/* The text of a name in an attribute value, with the characters XML reserves escaped: at most
 * `room` bytes with the terminator (what does not fit is left out whole); its length. */
size_t goep_escape(char *p_out, size_t room, const char *p_name);

/* The folder-listing document: its head, the parent line of a folder below the root, one line
 * per entry and its trailer. */
extern const char goep_list_hdr[];
extern const char goep_list_parent[];
extern const char goep_list_trailer[];
#define GOEP_LIST_HDR_LEN 112
#define GOEP_LIST_PARENT_LEN 18
#define GOEP_LIST_TRAILER_LEN 17
#define GOEP_LIST_ENTRY_SCRATCH 4096
/* The line of one entry (escaped name, size, permissions, creation time when known) in
 * `p_out`; its length, 0 when it does not fit or when the name is not one a name read from a
 * peer could be (well-formed UTF-8 of the characters goep_read_name takes): such an entry is
 * left out. */
UINT16 goep_list_entry_text(char *p_out, UINT16 out_size, const char *p_name, UINT32 filesize,
                            const char *p_crtime, UINT8 mode);

/* A packet a server builds (or a received one it holds), with the place, fill and room of the
 * body being written. */
typedef struct {
  BT_HDR *p_pkt;
  UINT8 *p_start;
  UINT16 offset;
  UINT16 bytes_left;
  BOOLEAN final_pkt;
} tGOEP_OBX_PKT;

/* Opens the body of the listing packet in `p_obx->p_pkt`: FALSE when it has too little room
 * for the fixed parts of the document. The trailer's room is kept back in every packet (any
 * may turn out to be the last); the `first` packet gets the head, and the parent line when
 * the folder is not the root. */
BOOLEAN goep_list_start(tGOEP_OBX_PKT *p_obx, BOOLEAN first, BOOLEAN is_root);
/* Writes the `len` bytes of an entry's line into the listing body, from the `*p_sent` bytes of
 * it that earlier packets took: OBX_RSP_PARTIAL_CONTENT when the rest fits (or there is none;
 * `*p_sent` back to 0), OBX_RSP_CONTINUE when the packet is full first. A line that does not fit
 * a packet holding lines already opens the next packet; one longer than a packet's room goes
 * on in the next packets (the body is one byte stream), `*p_sent` counting what was written.
 * 0 when no packet can hold a byte of it (it is left out); OBX_RSP_INTERNAL_SERVER_ERROR when
 * the line is now shorter than what was sent of it. */
UINT8 goep_list_put(tGOEP_OBX_PKT *p_obx, const char *p_text, UINT16 len, UINT16 *p_sent);
/* Ends the listing packet as `rsp` asks: the packet to send, taken from `p_obx` (on
 * OBX_RSP_CONTINUE as it is, on OBX_RSP_OK with the trailer as the final body), or NULL with
 * the packet freed on any other answer. */
BT_HDR *goep_list_end(tGOEP_OBX_PKT *p_obx, UINT8 rsp);

/* The user id of a peer's authentication challenge in `p_pkt` (NULL and 0 when there is none)
 * and whether the peer asks for one. */
void goep_read_auth(BT_HDR *p_pkt, UINT8 **pp_userid, UINT8 *p_userid_len,
                    BOOLEAN *p_userid_required);

#endif /* GOEP_API_H */
