/* AVDTP: the public interface of the audio/video transport. Users register once, create local
 * stream end points, configure and open streams with peers, and write and receive media. Every
 * function runs in the stack task; results come back through the registered callbacks. */
#ifndef AVDT_API_H
#define AVDT_API_H

#include "include/bt_types.h"
#include "include/data_types.h"

/* One PSM serves every AVDTP channel, so the order of opening, not the PSM, tells signalling from
   media. */
#define AVDT_PSM 0x0019

/* Results of the public functions. */
#define AVDT_SUCCESS 0
#define AVDT_BAD_PARAMS 1
#define AVDT_NO_RESOURCES 2
#define AVDT_BAD_HANDLE 3
#define AVDT_BUSY 4
#define AVDT_WRITE_FAIL 5

/* Limits. */
#define AVDT_NUM_LINKS 5
/* Local end points: the audio source's six streams with up to three codecs each, and the audio
 * sink's three streams with up to two. */
#define AVDT_NUM_SEPS 24
#define AVDT_NUM_TC_TBL 6
/* Routes by transport channel id: signalling, then a media and a reporting channel for each
 * end point. */
#define AVDT_NUM_RT_TBL (2 * AVDT_NUM_SEPS + 1)
#define AVDT_CODEC_SIZE 10
#define AVDT_PROTECT_SIZE 90
#define AVDT_SEID_MIN 1
/* A SEID is a six-bit field in the protocol; 0 and 63 lie outside the range used for end points. */
#define AVDT_SEID_MAX 62

/* End point types and media types. */
#define AVDT_TSEP_SRC 0
#define AVDT_TSEP_SNK 1
#define AVDT_MEDIA_AUDIO 0
#define AVDT_MEDIA_VIDEO 1
#define AVDT_MEDIA_MULTI 2

/* Service categories as bits of psc_mask. */
#define AVDT_PSC_TRANS 0x0002
/* Each bit position equals the protocol's category number: reporting is category 2, so 1 << 2
   gives 0x0004. Bit 0 therefore stays unused. */
#define AVDT_PSC_REPORT 0x0004
#define AVDT_PSC_RECOV 0x0008
#define AVDT_PSC_PROTECT 0x0010
#define AVDT_PSC_HDRCMP 0x0020
#define AVDT_PSC_MUX 0x0040
/* AVDT_LEGAL_PSC, 0x0156, is the sum of 0x0100, 0x0040, 0x0010, 0x0004 and 0x0002. Codec, recovery
   and header compression are thus left out, and AVDT_CreateStream refuses an end point that sets
   them. */
#define AVDT_PSC_CODEC 0x0080
/* This bit does not fit in eight bits, so a mask of categories must be held in a UINT16. */
#define AVDT_PSC_DELAY_RPT 0x0100
/* What a local end point may offer. */
#define AVDT_LEGAL_PSC 0x0156

/* Commands an end point refuses (nsc_mask). */
#define AVDT_NSC_SUSPEND 0x01
#define AVDT_NSC_RECONFIG 0x02
#define AVDT_NSC_SECURITY 0x04

/* Multiplexing: AL-PDU fragmentation allowed. */
#define AVDT_MUX_FRAG 0x80

/* Signal identifiers. */
#define AVDT_SIG_DISCOVER 1
#define AVDT_SIG_GETCAP 2
#define AVDT_SIG_SETCONFIG 3
#define AVDT_SIG_GETCONFIG 4
#define AVDT_SIG_RECONFIG 5
#define AVDT_SIG_OPEN 6
#define AVDT_SIG_START 7
#define AVDT_SIG_CLOSE 8
#define AVDT_SIG_SUSPEND 9
#define AVDT_SIG_ABORT 10
#define AVDT_SIG_SECURITY 11
/* Answers the same question as AVDT_SIG_GETCAP but can also report categories added later to the
   protocol, such as delay reporting. */
#define AVDT_SIG_GET_ALLCAP 12
#define AVDT_SIG_DELAY_RPT 13
#define AVDT_SIG_MAX AVDT_SIG_DELAY_RPT

/* Error codes: those of the protocol and three of the stack's own. */
#define AVDT_ERR_SIG_LOST 0x07
/* Reported by the stack itself when a peer's timer runs out, as avdt_process_timeout does. */
#define AVDT_ERR_TIMEOUT 0x08
#define AVDT_ERR_LENGTH 0x11
#define AVDT_ERR_SEID 0x12
#define AVDT_ERR_IN_USE 0x13
#define AVDT_ERR_NOT_IN_USE 0x14
#define AVDT_ERR_CATEGORY 0x17
#define AVDT_ERR_PAYLOAD 0x18
#define AVDT_ERR_NSC 0x19
#define AVDT_ERR_INVALID_CAP 0x1A
#define AVDT_ERR_RECOV_TYPE 0x22
#define AVDT_ERR_MEDIA_TRANS 0x23
#define AVDT_ERR_RECOV_FMT 0x25
#define AVDT_ERR_ROHC_FMT 0x26
#define AVDT_ERR_CP_FMT 0x27
#define AVDT_ERR_MUX_FMT 0x28
#define AVDT_ERR_UNSUP_CFG 0x29
#define AVDT_ERR_BAD_STATE 0x31
#define AVDT_ERR_IE_LENGTH 0x80

/* Further results of AVDT_WriteDataReq. */
#define AVDT_WRITE_PENDING AVDT_ERR_BAD_STATE
/* This value differs from every error code above, whereas AVDT_WRITE_PENDING has the same number
   as AVDT_ERR_BAD_STATE and cannot be told from it by value. */
#define AVDT_WRITE_NO_FRAG 0x81

/* Events of the control callback. */
#define AVDT_DISCOVER_CFM_EVT 0
#define AVDT_GETCAP_CFM_EVT 1
#define AVDT_OPEN_CFM_EVT 2
#define AVDT_OPEN_IND_EVT 3
#define AVDT_CONFIG_IND_EVT 4
#define AVDT_START_CFM_EVT 5
#define AVDT_START_IND_EVT 6
#define AVDT_SUSPEND_CFM_EVT 7
#define AVDT_SUSPEND_IND_EVT 8
#define AVDT_CLOSE_CFM_EVT 9
#define AVDT_CLOSE_IND_EVT 10
#define AVDT_RECONFIG_CFM_EVT 11
#define AVDT_RECONFIG_IND_EVT 12
#define AVDT_SECURITY_CFM_EVT 13
#define AVDT_SECURITY_IND_EVT 14
#define AVDT_WRITE_CFM_EVT 15
#define AVDT_CONNECT_IND_EVT 16
#define AVDT_DISCONNECT_IND_EVT 17
#define AVDT_REPORT_CONN_EVT 18
#define AVDT_REPORT_DISCONN_EVT 19
#define AVDT_DELAY_REPORT_EVT 20
#define AVDT_DELAY_REPORT_CFM_EVT 21

/* Options of AVDT_WriteReqOpt. */
typedef UINT8 tAVDT_DATA_OPT_MASK;
/* AVDT_WriteReq passes an empty mask, so a caller that wants this option has to use
   AVDT_WriteReqOpt. */
#define AVDT_DATA_OPT_NO_RTP 0x01

/* Reports. */
typedef UINT8 AVDT_REPORT_TYPE;
#define AVDT_RTCP_PT_SR 200
#define AVDT_RTCP_PT_RR 201
#define AVDT_RTCP_PT_SDES 202
#define AVDT_RTCP_SDES_CNAME 1
#define AVDT_MAX_CNAME_SIZE 28

/* Eight bits hold all the result and error codes above, the largest being 0x81, although the
   public functions return them as UINT16. */
typedef UINT8 tAVDT_API_RESULT;

/* The NTP pair and rtp_time describe the same instant on two clocks, which lets a receiver relate
   media timestamps to wall-clock time. */
typedef struct {
  UINT32 ntp_sec;
  /* Counts in units of 1/2^32 second, so 0x80000000 is half a second. */
  UINT32 ntp_frac;
  UINT32 rtp_time;
  UINT32 pkt_count;
  UINT32 octet_count;
} tAVDT_SENDER_INFO;

typedef struct {
  UINT8 frag_lost;
  UINT32 packet_lost; /* 24 bits used */
  UINT32 seq_num_rcvd;
  UINT32 jitter;
  UINT32 lsr;
  /* Counts in units of 1/65536 second, so 0x00018000 is 1.5 seconds. Together with lsr it lets the
     sender work out the round trip time. */
  UINT32 dlsr;
} tAVDT_REPORT_BLK;

/* The union does not record which member is valid; the report type passed beside it does: 200 goes
   with sr, 201 with rr and 202 with cname. */
typedef union {
  tAVDT_SENDER_INFO sr;
  tAVDT_REPORT_BLK rr;
  /* The array has 29 bytes, so a name of the full 28 still leaves one byte free. */
  UINT8 cname[AVDT_MAX_CNAME_SIZE + 1];
} tAVDT_REPORT_DATA;

/* A configuration or a set of capabilities. */
typedef struct {
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT8 protect_info[AVDT_PROTECT_SIZE];
  UINT8 num_codec;
  UINT8 num_protect;
  /* Tells which categories are present, so the fields of a category count only if its bit is set. */
  UINT16 psc_mask;
  UINT8 recov_type;
  UINT8 recov_mrws;
  UINT8 recov_mnmp;
  UINT8 hdrcmp_mask;
  UINT8 mux_mask;
  /* While this is 0 in a stream's current configuration, AVDT_WriteDataReq refuses data with
     AVDT_WRITE_PENDING. */
  UINT8 mux_tsid_media;
  UINT8 mux_tcid_media;
  UINT8 mux_tsid_report;
  UINT8 mux_tcid_report;
  UINT8 mux_tsid_recov;
  UINT8 mux_tcid_recov;
} tAVDT_CFG;

/* Header of every event's data. */
typedef struct {
  tAVDT_API_RESULT err_code;
  UINT8 err_param;
  /* Pairs a response with its command: the application hands the label it got with an indication
     back to the matching response function. */
  UINT8 label;
  UINT8 seid;
  UINT8 sig_id;
  UINT8 ccb_idx;
} tAVDT_EVT_HDR;

typedef struct {
  BOOLEAN in_use;
  UINT8 seid;
  UINT8 media_type;
  UINT8 tsep;
  UINT16 psc_mask;
} tAVDT_SEP_INFO;

typedef struct {
  tAVDT_EVT_HDR hdr;
  tAVDT_SEP_INFO *p_sep_info;
  UINT8 num_seps;
} tAVDT_DISCOVER;

typedef struct {
  tAVDT_EVT_HDR hdr;
  tAVDT_CFG *p_cfg;
} tAVDT_CONFIG;

typedef struct {
  tAVDT_EVT_HDR hdr;
  UINT16 peer_mtu;
  UINT16 lcid;
} tAVDT_OPEN;

typedef struct {
  tAVDT_EVT_HDR hdr;
  tAVDT_CFG *p_cfg;
  /* Names the local end point, while seid in the header names the one at the peer when a stream is
     being opened from here. */
  UINT8 int_seid;
} tAVDT_SETCONFIG;

typedef struct {
  tAVDT_EVT_HDR hdr;
  UINT8 *p_data;
  UINT16 len;
} tAVDT_SECURITY;

typedef struct {
  tAVDT_EVT_HDR hdr;
  /* In tenths of a millisecond, as the protocol carries it: 1500 means 150 ms. AVDT_DelayReport
     passes its argument on without scaling. */
  UINT16 delay;
} tAVDT_DELAY_RPT;

typedef struct {
  tAVDT_EVT_HDR hdr;
  /* Has room for every local end point, which is why requests with more than AVDT_NUM_SEPS handles
     are refused. */
  UINT8 seid_list[AVDT_NUM_SEPS];
  UINT8 num_seps;
} tAVDT_MULTI;

typedef union {
  /* Every member begins with this header, so it can be read before the event is known. A new
     member must keep the header first. */
  tAVDT_EVT_HDR hdr;
  tAVDT_DISCOVER discover_cfm;
  tAVDT_CONFIG getcap_cfm;
  tAVDT_OPEN open_cfm;
  tAVDT_OPEN open_ind;
  tAVDT_SETCONFIG config_ind;
  tAVDT_EVT_HDR start_cfm;
  tAVDT_EVT_HDR suspend_cfm;
  tAVDT_EVT_HDR close_cfm;
  tAVDT_CONFIG reconfig_cfm;
  tAVDT_CONFIG reconfig_ind;
  tAVDT_SECURITY security_cfm;
  tAVDT_SECURITY security_ind;
  tAVDT_EVT_HDR connect_ind;
  tAVDT_EVT_HDR disconnect_ind;
  tAVDT_EVT_HDR report_conn;
  tAVDT_DELAY_RPT delay_rpt_cmd;
} tAVDT_CTRL;

/* The event value decides which member of p_data applies. */
typedef void(tAVDT_CTRL_CBACK)(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data);
typedef void(tAVDT_DATA_CBACK)(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt);
typedef void(tAVDT_MEDIA_CBACK)(UINT8 handle, UINT8 *p_payload, UINT32 payload_len,
                                UINT32 time_stamp, UINT16 seq_num, UINT8 payload_type,
                                UINT8 marker);
typedef void(tAVDT_REPORT_CBACK)(UINT8 handle, AVDT_REPORT_TYPE type, tAVDT_REPORT_DATA *p_data);

/* A local stream end point. */
typedef struct {
  /* Its psc_mask may hold only bits of AVDT_LEGAL_PSC, or the end point is not created. */
  tAVDT_CFG cfg;
  /* Must be set; it is the only one of the four callbacks that AVDT_CreateStream insists on. */
  tAVDT_CTRL_CBACK *p_ctrl_cback;
  tAVDT_DATA_CBACK *p_data_cback;
  /* Needed before AVDT_SetMediaBuf will accept a buffer for the stream. */
  tAVDT_MEDIA_CBACK *p_media_cback;
  tAVDT_REPORT_CBACK *p_report_cback;
  UINT16 mtu;
  UINT16 flush_to;
  UINT8 tsep;
  UINT8 media_type;
  UINT16 nsc_mask;
} tAVDT_CS;

/* The registration. */
typedef struct {
  UINT16 ctrl_mtu;
  UINT8 ret_tout;
  UINT8 sig_tout;
  UINT8 idle_tout;
  /* Applies to the signalling channel; media and reporting channels are registered with a mask of
     0. */
  UINT8 sec_mask;
} tAVDT_REG;

/* Application-controlled mode. */
#define AVDTC_DISCOVER_IND_EVT 0x80
/* These events start at 0x80, clear of the control callback's 0 to 21, so the two sets cannot be
   confused. */
#define AVDTC_GETCAP_IND_EVT 0x81
#define AVDTC_SETCONFIG_CFM_EVT 0x82
#define AVDTC_GETCONFIG_IND_EVT 0x83
#define AVDTC_GETCONFIG_CFM_EVT 0x84
#define AVDTC_OPEN_IND_EVT 0x85
#define AVDTC_START_IND_EVT 0x86
#define AVDTC_CLOSE_IND_EVT 0x87
#define AVDTC_SUSPEND_IND_EVT 0x88
#define AVDTC_ABORT_IND_EVT 0x89
#define AVDTC_ABORT_CFM_EVT 0x8A

typedef union {
  tAVDT_EVT_HDR hdr;
  tAVDT_CONFIG getconfig_cfm;
  tAVDT_MULTI start_ind;
  tAVDT_MULTI suspend_ind;
} tAVDTC_CTRL;

typedef void(tAVDTC_CTRL_CBACK)(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDTC_CTRL *p_data);

/* Registration and end points. */
void AVDT_Register(tAVDT_REG *p_reg, tAVDT_CTRL_CBACK *p_cback);
void AVDT_Deregister(void);
/* Call this after AVDT_Register, which initialises the table of end points. The handle returned is
   what the stream functions below expect. */
UINT16 AVDT_CreateStream(UINT8 *p_handle, tAVDT_CS *p_cs);
UINT16 AVDT_RemoveStream(UINT8 handle);
UINT16 AVDT_UpdateStream(UINT8 sep_type, BOOLEAN available);
UINT8 AVDT_SetTraceLevel(UINT8 new_level);

/* Signalling towards a peer. */
UINT16 AVDT_ConnectReq(BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK *p_cback);
UINT16 AVDT_DisconnectReq(BD_ADDR bd_addr, tAVDT_CTRL_CBACK *p_cback);
/* p_sep_info must have room for max_seps entries. */
UINT16 AVDT_DiscoverReq(BD_ADDR bd_addr, tAVDT_SEP_INFO *p_sep_info, UINT8 max_seps,
                        tAVDT_CTRL_CBACK *p_cback);
UINT16 AVDT_GetCapReq(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK *p_cback);
UINT16 AVDT_GetAllCapReq(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK *p_cback);

/* Streams. */
UINT16 AVDT_OpenReq(UINT8 handle, BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg);
/* Answers AVDT_CONFIG_IND_EVT with the label that came with it. */
UINT16 AVDT_ConfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
UINT16 AVDT_StartReq(UINT8 *p_handles, UINT8 num_handles);
UINT16 AVDT_SuspendReq(UINT8 *p_handles, UINT8 num_handles);
UINT16 AVDT_CloseReq(UINT8 handle);
UINT16 AVDT_AbortReq(UINT8 handle);
UINT16 AVDT_ReconfigReq(UINT8 handle, tAVDT_CFG *p_cfg);
UINT16 AVDT_ReconfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
UINT16 AVDT_SecurityReq(UINT8 handle, UINT8 *p_data, UINT16 len);
UINT16 AVDT_SecurityRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 *p_data, UINT16 len);
UINT16 AVDT_DelayReport(UINT8 handle, UINT8 seid, UINT16 delay);
UINT16 AVDT_SecuritySetScms(UINT8 handle, BOOLEAN enable, UINT8 scms_hdr);

/* Media. */
UINT16 AVDT_WriteReq(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt);
UINT16 AVDT_WriteReqOpt(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt,
                        tAVDT_DATA_OPT_MASK opt);
/* Each refusal has its own result: bad arguments, unknown handle, stream not ready, or no buffer
   for a fragment. Only the last two are worth trying again with the same arguments. */
UINT16 AVDT_WriteDataReq(UINT8 handle, UINT8 *p_data, UINT32 data_len, UINT32 time_stamp,
                         UINT8 m_pt, UINT8 marker);
void AVDT_WriteMultiAv(BT_HDR *p_data, UINT32 time_stamp, UINT8 m_pt);
UINT16 AVDT_SetMediaBuf(UINT8 handle, UINT8 *p_buf, UINT32 buf_len);
UINT16 AVDT_SendReport(UINT8 handle, AVDT_REPORT_TYPE type, tAVDT_REPORT_DATA *p_data);
UINT16 AVDT_GetL2CapChannel(UINT8 handle);
/* bd_addr may be NULL when the handle belongs to a stream that is attached to a peer. */
UINT16 AVDT_GetSignalChannel(UINT8 handle, BD_ADDR bd_addr);

/* Application-controlled signalling. */
void AVDTC_Init(tAVDTC_CTRL_CBACK *p_cback);
void AVDTC_DiscoverRsp(BD_ADDR bd_addr, UINT8 label, tAVDT_SEP_INFO sep_info[], UINT8 num_seps);
void AVDTC_GetCapRsp(BD_ADDR bd_addr, UINT8 label, tAVDT_CFG *p_cap);
void AVDTC_GetAllCapRsp(BD_ADDR bd_addr, UINT8 label, tAVDT_CFG *p_cap);
void AVDTC_GetConfigReq(UINT8 handle);
void AVDTC_GetConfigRsp(UINT8 handle, UINT8 label, tAVDT_CFG *p_cfg);
void AVDTC_OpenReq(UINT8 handle);
void AVDTC_OpenRsp(UINT8 handle, UINT8 label);
void AVDTC_StartRsp(UINT8 *p_handles, UINT8 num_handles, UINT8 label);
void AVDTC_CloseRsp(UINT8 handle, UINT8 label);
void AVDTC_SuspendRsp(UINT8 *p_handles, UINT8 num_handles, UINT8 label);
void AVDTC_AbortReq(UINT8 handle);
void AVDTC_AbortRsp(UINT8 handle, UINT8 label);
void AVDTC_Rej(UINT8 handle, BD_ADDR bd_addr, UINT8 cmd, UINT8 label, UINT8 err_code,
               UINT8 err_param);

#endif /* AVDT_API_H */
