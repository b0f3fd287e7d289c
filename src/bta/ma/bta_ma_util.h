/* Stream writers and readers and the conversions the message access modules share: message
 * handles as hexadecimal text and the names of message types, notification types and receive
 * states. */
#ifndef BTA_MA_UTIL_H
#define BTA_MA_UTIL_H

#include "bta/ma/bta_ma_api.h"

/* Tags and values of bMessage text hold at most this many characters. */
#define BTA_MA_MAX_TAG_LEN 99

BOOLEAN bta_ma_stream_str(tBTA_MA_STREAM *p_stream, const char *p_str);
BOOLEAN bta_ma_stream_buf(tBTA_MA_STREAM *p_stream, UINT16 len, const UINT8 *p_buf);
BOOLEAN bta_ma_stream_boolean_yes_no(tBTA_MA_STREAM *p_stream, BOOLEAN val);
BOOLEAN bta_ma_stream_value(tBTA_MA_STREAM *p_stream, UINT32 val);
BOOLEAN bta_ma_stream_handle(tBTA_MA_STREAM *p_stream, const tBTA_MA_MSG_HANDLE handle);
UINT16 bta_ma_stream_used_size(tBTA_MA_STREAM *p_stream);
BOOLEAN bta_ma_stream_ok(tBTA_MA_STREAM *p_stream);
void bta_ma_convert_hex_str_to_64bit_handle(const char *p_hex_str, tBTA_MA_MSG_HANDLE handle);

BOOLEAN bta_ma_get_char(tBTA_MA_STREAM *p_stream, char *p_char);
/* Both return the length read, 0 on failure (an empty value also gives 0). */
int bta_ma_get_tag(tBTA_MA_STREAM *p_stream, char *p_tag, UINT16 size);
int bta_ma_get_value(tBTA_MA_STREAM *p_stream, char *p_value, UINT16 size);
/* As above: the length read, or -1 on failure, so that an empty value is told apart. */
int bta_ma_read_tag(tBTA_MA_STREAM *p_stream, char *p_tag, UINT16 size);
int bta_ma_read_value(tBTA_MA_STREAM *p_stream, char *p_value, UINT16 size);
int bta_ma_get_param(const char *p_src, char *p_param);

const char *bta_ma_msg_typ_to_string(tBTA_MA_MSG_TYPE msg_typ);
const char *bta_ma_evt_typ_to_string(tBTA_MSE_NOTIF_TYPE notif_typ);
const char *bta_ma_rcv_status_to_string(tBTA_MSE_CO_RCV_STATUS rcv_status);
BOOLEAN bta_ma_str_to_msg_typ(const char *p_str, tBTA_MA_MSG_TYPE *p_msg_type);
BOOLEAN bta_ma_str_to_charset(const char *p_str, tBTA_MA_CHARSET *p_charset);
BOOLEAN bta_ma_str_to_encoding(const char *p_str, tBTA_MA_BMSG_ENCODING *p_encoding);
BOOLEAN bta_ma_str_to_language(const char *p_str, tBTA_MA_BMSG_LANGUAGE *p_language);
const char *bta_ma_encoding_to_string(tBTA_MA_BMSG_ENCODING encoding);
const char *bta_ma_language_to_string(tBTA_MA_BMSG_LANGUAGE language);

#endif /* BTA_MA_UTIL_H */
